# Entry points: `make run` (PROFILE=name chooses the simulated machine) and `make test`.
BUILD      ?= build
# `make run` builds in a folder of its own: optimised, no sanitizers, no tests.
RUNBUILD   ?= build-run
TSANBUILD  ?= build-tsan
BENCHBUILD ?= build-bench
# The simulated machine `make run` starts the program on (data/SimProfiles).
PROFILE    ?= gen1-intel
# Arguments for VantorixRGB itself, such as /DEBUG.
ARGS       ?=
JOBS       ?= $(shell nproc)
# ccache, when the machine has it, makes rebuilds of a fresh clone cheap: paths
# under the checkout are hashed relative to it, so a clone elsewhere hits too
# (but for the test programs' units, whose definitions name the checkout's
# folders), and the cache holds both sanitizer builds.
LAUNCHER   := $(if $(shell command -v ccache),-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
export CCACHE_BASEDIR   := $(CURDIR)
export CCACHE_NOHASHDIR := true
export CCACHE_MAXSIZE   ?= 12G

.PHONY: deps configure build run run-build test test-threads bench clean

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTALV_SANITIZE=ON -DTALV_TEST_DRIVER=ON -DTALV_BENCH=OFF $(LAUNCHER) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run-build: deps
	@cmake -S . -B $(RUNBUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALV_SANITIZE=OFF -DTALV_TEST_DRIVER=OFF -DTALV_TESTS=OFF -DTALV_BENCH=OFF $(LAUNCHER) >/dev/null
	@cmake --build $(RUNBUILD) -j $(JOBS) --target talv_run_set

# Builds what it runs, then runs VantorixRGB against talvsim serving $(PROFILE).
# Without a display to show the window on, nothing is built.
run:
	@bash scripts/run.sh --display-check
	@$(MAKE) --no-print-directory run-build
	@bash scripts/run.sh $(RUNBUILD) "$(PROFILE)" $(ARGS)

# Every test under AddressSanitizer and UndefinedBehaviorSanitizer, then the
# threaded ones again under ThreadSanitizer.
test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	@$(MAKE) --no-print-directory test-threads

test-threads: deps
	@cmake -S . -B $(TSANBUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTALV_TSAN=ON -DTALV_BENCH=OFF -DTALV_TEST_DRIVER=OFF $(LAUNCHER) >/dev/null
	@cmake --build $(TSANBUILD) -j $(JOBS)
	@cd $(TSANBUILD) && ctest --output-on-failure -j $(JOBS) -R Thread

bench: deps
	@cmake -S . -B $(BENCHBUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALV_SANITIZE=OFF -DTALV_TEST_DRIVER=OFF $(LAUNCHER) >/dev/null
	@cmake --build $(BENCHBUILD) -j $(JOBS) --target talv_benchmarks
	@for b in $(BENCHBUILD)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done

clean:
	rm -rf $(BUILD) $(RUNBUILD) $(TSANBUILD) $(BENCHBUILD)
