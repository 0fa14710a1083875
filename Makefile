# Tarvik: `make` builds, `make run` boots the virtual board, `make test` runs every test.
# Quality gates, each in a build tree of its own beside $(BUILD):
#   make test-asan  the whole suite under AddressSanitizer + UBSan   ($(BUILD)-asan)
#   make stress     the suite collecting on every allocation, then the
#                   memory-exhaustion sweep over tests/py            ($(BUILD)-stress)
#   make fuzz       each libFuzzer target for FUZZ_SECONDS (60)      ($(BUILD)-fuzz)
BUILD ?= build
FLASH ?= $(BUILD)/flash.img
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= $(JOBS)
SWEEP_FLAGS ?=

# Sanitizer reports end the run and name the line; known leaks at exit are
# listed in tools/sanitizer/lsan.supp.
LSAN_ENV = LSAN_OPTIONS=suppressions=$(CURDIR)/tools/sanitizer/lsan.supp:print_suppressions=0
SAN_ENV = ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 $(LSAN_ENV) \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

.PHONY: all deps configure run test test-asan stress fuzz bench clean

all: configure
	cmake --build $(BUILD) -j $(JOBS)

deps:
	@tools/install-deps.sh

configure: deps
	@test -f $(BUILD)/build.ninja || cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

run: all
	$(BUILD)/tarvik --flash $(FLASH)

test: all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer (the
# board's RAM moves to 0x70000000, out of the shadow's way).
test-asan: deps
	@test -f $(BUILD)-asan/build.ninja || cmake -S . -B $(BUILD)-asan -G Ninja -DTARVIK_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD)-asan -j $(JOBS)
	cd $(BUILD)-asan && $(SAN_ENV) ctest --output-on-failure -j $(JOBS)

# The whole suite again with a collection on every allocation, then every
# tests/py script at a ladder of fixed heap sizes (tools/heap_sweep.py), on
# the same collect-always firmware: each run ends in its output or
# MemoryError, never a crash, hang or wrong result.
stress: deps
	@test -f $(BUILD)-stress/build.ninja || cmake -S . -B $(BUILD)-stress -G Ninja -DTARVIK_GC_STRESS=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD)-stress -j $(JOBS)
	cd $(BUILD)-stress && ctest --output-on-failure -j $(JOBS)
	python3 tools/heap_sweep.py $(BUILD)-stress/tarvik --jobs $(JOBS) $(SWEEP_FLAGS)

# Each libFuzzer target for FUZZ_SECONDS, FUZZ_JOBS at once (tools/run_fuzz.py;
# findings land in $(BUILD)-fuzz/fuzz-findings/).
fuzz: deps
	@tools/install-deps.sh --fuzz
	@test -f $(BUILD)-fuzz/build.ninja || cmake -S . -B $(BUILD)-fuzz -G Ninja -DTARVIK_FUZZ=ON -DTARVIK_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD)-fuzz -j $(JOBS) --target fuzz
	$(LSAN_ENV) python3 tools/run_fuzz.py $(BUILD)-fuzz --seconds $(FUZZ_SECONDS) --jobs $(FUZZ_JOBS)

# The benchmark table: each bench/ program on the board and on CPython 3.11.
# BENCH_FLAGS=--callgrind counts instructions instead of timing.
BENCH_PYTHON ?= $(shell command -v python3.11 || command -v python3)
BENCH_FLAGS ?=
bench: all
	python3 tools/bench.py $(BUILD)/tarvik --python $(BENCH_PYTHON) $(BENCH_FLAGS)

clean:
	rm -rf $(BUILD) $(BUILD)-stress $(BUILD)-asan $(BUILD)-fuzz
