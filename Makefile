# Tarvik: `make` builds, `make run` boots the virtual board, `make test` runs every test.
BUILD ?= build
FLASH ?= $(BUILD)/flash.img
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

.PHONY: all deps configure run test stress bench clean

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

# The whole suite again with a collection on every allocation.
stress: deps
	@test -f $(BUILD)-stress/build.ninja || cmake -S . -B $(BUILD)-stress -G Ninja -DTARVIK_GC_STRESS=ON
	cmake --build $(BUILD)-stress -j $(JOBS)
	cd $(BUILD)-stress && ctest --output-on-failure -j $(JOBS)

# The benchmark table: each bench/ program on the board and on CPython 3.11.
# BENCH_FLAGS=--callgrind counts instructions instead of timing.
BENCH_PYTHON ?= $(shell command -v python3.11 || command -v python3)
BENCH_FLAGS ?=
bench: all
	python3 tools/bench.py $(BUILD)/tarvik --python $(BENCH_PYTHON) $(BENCH_FLAGS)

clean:
	rm -rf $(BUILD) $(BUILD)-stress
