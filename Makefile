# `make run` and `make test` set up everything on a fresh Debian machine.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
# Several builds may share the machine: none starts a new compile while the
# load is well above the core count. The load average is the whole machine's,
# so it is weighed against all of its cores: a build pinned to two of eight
# must not fall back to one compile at a time because of work on the others.
LOAD ?= $(shell echo $$(( $$(nproc --all) * 3 / 2 )))
CMAKE_FLAGS ?=
export CCACHE_DIR ?= $(HOME)/.cache/ccache
export CCACHE_SLOPPINESS := pch_defines,time_macros,include_file_mtime,include_file_ctime
# Paths are hashed relative to the checkout, so work trees share one cache.
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR := 1
export CCACHE_MAXSIZE ?= 20G
# Every compile names a precompiled header of 110 to 150 MB, which ccache
# hashed anew for each object, hit or miss. The inode cache keeps a file's
# hash for as long as its inode, size and times stay the same.
export CCACHE_INODECACHE ?= 1
# A compile that misses takes its key from the dependency file the compiler
# writes anyway rather than from a preprocessor run of its own, and the
# entries hit as before. With the inode cache, an object compiled from an
# empty cache costs about a fifteenth less processor time.
export CCACHE_DEPEND ?= 1

.PHONY: all deps configure build run test test-asan fuzz bench build-figures ci-figures clean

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

# The browser and whole-program checks run one per two cores beside the
# other tests (tests/ui/CMakeLists.txt), and two at a time on two or three:
# they mostly wait on the starts of the program and its browser, and one at a
# time kept two cores only about half busy (the chain of them took 1,269 s
# alone, 777 s two at a time). A plain `ctest` ignores the limit.
BROWSER_SLOTS ?= $(shell echo $$(( $(JOBS) > 3 ? $(JOBS) / 2 : $(JOBS) > 1 ? 2 : 1 )))
test: build
	printf '{"version":{"major":1,"minor":0},"local":[{"browser":[{"id":"cores","slots":%s}]}]}\n' \
	  $(BROWSER_SLOTS) > $(BUILD_DIR)/test_resources.json
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --resource-spec-file test_resources.json

# The unit and store tests again under AddressSanitizer and UBSan; any
# report fails its test. The browser and whole-program checks stay with
# `make test`.
test-asan: deps
	$(MAKE) BUILD_DIR=build-asan CMAKE_FLAGS="-DELVAST_SANITIZE=ON" build
	cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) -LE '^(e2e|ui|build|webkit|browser)$$'

# Every fuzz harness for FUZZ_SECONDS (60 by default), two at a time, the URL
# parser against Node on generated addresses, and CRASH_TRIALS kill trials of
# the stores. Findings stay under build-fuzz/findings.
FUZZ_SECONDS ?= 60
CRASH_TRIALS ?= 120
fuzz: build
	FUZZ_SECONDS=$(FUZZ_SECONDS) fuzz/build.sh build-fuzz search
	fuzz/url_node_check.sh build-fuzz
	./$(BUILD_DIR)/crash_consistency --trials $(CRASH_TRIALS)

# Every benchmark beside its baseline, as one table of figures with the goal
# of each row; BENCH_CORES=0,1 pins everything measured to those two cores.
BENCH_CORES ?=
bench: build
	cmake --build $(BUILD_DIR) --target elvast_benchmarks -j $(JOBS) -- -l $(LOAD)
	BENCH_CORES=$(BENCH_CORES) bench/run_figures.sh $(BUILD_DIR)

# The cost of a clean build from a fresh clone, and of a one-file rebuild.
build-figures: deps
	nice -n 10 bench/build_figures.sh --jobs $(JOBS)

# The wall time of a fresh clone's `make test` with an empty compiler cache
# on two cores beside eight, as CI meets it; about an hour on a quiet machine.
# CI_FIGURES_ARGS passes its options on, e.g. "--only two --from 6 --busy".
CI_FIGURES_ARGS ?=
ci-figures: deps
	bench/ci_figures.sh $(CI_FIGURES_ARGS)

clean:
	rm -rf $(BUILD_DIR)
