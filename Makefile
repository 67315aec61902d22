# Entry points: `make test` and (once the main program exists) `make run`.
BUILD      ?= build
TSANBUILD  ?= build-tsan
BENCHBUILD ?= build-bench
JOBS       ?= $(shell nproc)
# ccache, when the machine has it, makes rebuilds of a fresh clone cheap.
LAUNCHER   := $(if $(shell command -v ccache),-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

.PHONY: deps configure build test test-threads bench clean

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTALV_SANITIZE=ON $(LAUNCHER) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Every test under AddressSanitizer and UndefinedBehaviorSanitizer, then the
# threaded ones again under ThreadSanitizer.
test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	@$(MAKE) --no-print-directory test-threads

test-threads: deps
	@cmake -S . -B $(TSANBUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTALV_TSAN=ON -DTALV_BENCH=OFF $(LAUNCHER) >/dev/null
	@cmake --build $(TSANBUILD) -j $(JOBS)
	@cd $(TSANBUILD) && ctest --output-on-failure -j $(JOBS) -R Thread

bench: deps
	@cmake -S . -B $(BENCHBUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALV_SANITIZE=OFF $(LAUNCHER) >/dev/null
	@cmake --build $(BENCHBUILD) -j $(JOBS) --target talv_benchmarks
	@for b in $(BENCHBUILD)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done

clean:
	rm -rf $(BUILD) $(TSANBUILD) $(BENCHBUILD)
