# `make run` and `make test` set up everything on a fresh Debian machine.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
# Several builds may share the machine: none starts a new compile while the
# load is well above the core count.
LOAD ?= $(shell echo $$(( $$(nproc) * 3 / 2 )))
CMAKE_FLAGS ?=
export CCACHE_DIR ?= $(HOME)/.cache/ccache
export CCACHE_SLOPPINESS := pch_defines,time_macros,include_file_mtime,include_file_ctime
# Paths are hashed relative to the checkout, so work trees share one cache.
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR := 1
export CCACHE_MAXSIZE ?= 20G

.PHONY: all deps configure build run test test-asan bench build-figures clean

all: build

deps:
	@./scripts/install-deps.sh

$(BUILD_DIR)/build.ninja: CMakeLists.txt
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

configure: deps $(BUILD_DIR)/build.ninja

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) -- -l $(LOAD)

run: build
	./$(BUILD_DIR)/elvast

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The fast tests again under AddressSanitizer and UBSan.
test-asan: deps
	$(MAKE) BUILD_DIR=build-asan CMAKE_FLAGS="-DELVAST_SANITIZE=ON" test

# Every benchmark beside its baseline, as one table of figures.
bench: build
	bench/run_figures.sh $(BUILD_DIR)

# The cost of a clean build from a fresh clone, and of a one-file rebuild.
build-figures: deps
	nice -n 10 bench/build_figures.sh --jobs $(JOBS)

clean:
	rm -rf $(BUILD_DIR)
