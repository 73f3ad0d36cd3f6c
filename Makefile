# make run: install what is missing, build Release, serve on http://localhost:5000
# make test: the same build, the whole suite, then the suite again under ASan + UBSan
# make bench: the encoder benchmark and the service under load, in one table

JOBS ?= $(shell nproc)
RELEASE := build/release
SANITIZE := build/sanitize
FUZZ := build/fuzz
FUZZ_SECONDS ?= 600

.PHONY: bootstrap release sanitize fuzz-build run test test-release test-sanitize fuzz bench clean

bootstrap:
	@scripts/bootstrap

release: bootstrap
	@cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(RELEASE) -j $(JOBS) -- --no-print-directory

sanitize: bootstrap
	@cmake -S . -B $(SANITIZE) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSALINE_SANITIZE=ON >/dev/null
	@cmake --build $(SANITIZE) -j $(JOBS) -- --no-print-directory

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

test: test-release test-sanitize

# make bench: encoder benchmark and service load test (Release), one table.
bench: bootstrap
	bench/run $(RELEASE)

clean:
	rm -rf build
