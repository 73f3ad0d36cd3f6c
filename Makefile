# make run: install what is missing, build Release, serve on http://localhost:5000
# make test: the same build, the whole suite, then the suite again under ASan + UBSan, the
#   service tests under ThreadSanitizer, the load and fault tests, and every fuzz target for 30 s
# make bench: the encoder benchmark and the service under load, in one table

JOBS ?= $(shell nproc)
RELEASE := build/release
SANITIZE := build/sanitize
FUZZ := build/fuzz
TSAN := build/tsan
FUZZ_SECONDS ?= 600
FUZZ_TEST_SECONDS ?= 30
SERVICE_TESTS := $(patsubst tests/service/%.cpp,service_%,$(wildcard tests/service/*_test.cpp))

.PHONY: bootstrap release sanitize tsan fuzz-build run test test-release test-sanitize test-tsan test-load test-fuzz \
  fuzz bench clean

bootstrap:
	@scripts/bootstrap

release: bootstrap
	@cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(RELEASE) -j $(JOBS) -- --no-print-directory

sanitize: bootstrap
	@cmake -S . -B $(SANITIZE) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSALINE_SANITIZE=ON >/dev/null
	@cmake --build $(SANITIZE) -j $(JOBS) -- --no-print-directory

# The service and its tests under ThreadSanitizer; the encoder tests gain nothing there.
tsan: bootstrap
	@cmake -S . -B $(TSAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSALINE_BENCH=OFF \
	  -DCMAKE_C_FLAGS=-fsanitize=thread "-DCMAKE_CXX_FLAGS=-fsanitize=thread -Wno-tsan" \
	  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread >/dev/null
	@cmake --build $(TSAN) -j $(JOBS) --target tessaline-qrcode $(SERVICE_TESTS) service_load_test -- --no-print-directory

fuzz-build: bootstrap
	@cmake -S . -B $(FUZZ) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DTESSALINE_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ) -j $(JOBS) -- --no-print-directory

# make fuzz FUZZ_SECONDS=N: every target for N seconds (default 600).
fuzz: fuzz-build
	scripts/fuzz $(FUZZ) $(FUZZ_SECONDS)

run: release
	$(RELEASE)/service/tessaline-qrcode

test-release: release
	ctest --test-dir $(RELEASE) --output-on-failure -j $(JOBS)

test-sanitize: sanitize
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(SANITIZE) --output-on-failure -j $(JOBS)

# Every service test binary in turn, then SIGTERM under load; a race in a test
# or in a server it starts ends that process and leaves a report under
# $(TSAN)/reports.
TSAN_RUN := TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 log_path=$(abspath $(TSAN))/reports/race"
test-tsan: tsan
	@rm -rf $(TSAN)/reports && mkdir -p $(TSAN)/reports
	@status=0; for t in $(SERVICE_TESTS); do \
	  echo "tsan: $$t"; \
	  $(TSAN_RUN) $(TSAN)/tests/service/$$t --gtest_brief=1 || status=1; \
	done; \
	echo "tsan: SIGTERM under load"; \
	$(TSAN_RUN) $(TSAN)/tests/service/load/service_load_test --gtest_brief=1 --gtest_filter=Load.SigtermUnderLoad || status=1; \
	if ls $(TSAN)/reports/race* >/dev/null 2>&1; then cat $(TSAN)/reports/race*; status=1; fi; \
	exit $$status

# Load, slow clients and SIGTERM under load against the Release server, alone.
test-load: release
	$(RELEASE)/tests/service/load/service_load_test

# make test-fuzz FUZZ_TEST_SECONDS=N: the short run of every fuzz target that make test does.
test-fuzz: fuzz-build
	scripts/fuzz $(FUZZ) $(FUZZ_TEST_SECONDS)

test: test-release test-sanitize test-tsan test-load test-fuzz

# make bench: encoder benchmark and service load test (Release), one table.
bench: bootstrap
	bench/run $(RELEASE)

clean:
	rm -rf build
