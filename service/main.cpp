// Placeholder until the service is built.
int main() { return 0; }
