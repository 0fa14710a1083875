# Tarvik: `make` builds, `make run` boots the virtual board, `make test` runs every test.
BUILD ?= build
FLASH ?= $(BUILD)/flash.img
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

.PHONY: all deps configure run test stress clean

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

clean:
	rm -rf $(BUILD) $(BUILD)-stress
