# Front door: each target installs what it needs, configures and builds.
#   make demo   renders the sample graphs to PNG files in out/
#   make test   builds and runs the tests
#   make test-large
#               runs the tests labelled "large" (a render through 2 GiB images, about 14 GiB)
#   make bench  builds the benchmarks (with OpenCV as the peer) and prints their table
#   make install PREFIX=/usr/local
#               builds the library and installs it, its header, CMake package and pkg-config file
JOBS ?= $(shell nproc)
BUILD ?= build
PREFIX ?= /usr/local

.PHONY: deps configure build demo test test-large install bench clean

deps:
	bash scripts/install-deps.sh

configure: deps
	cmake --preset release -B $(BUILD)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	$(BUILD)/tools/velnorath-render -o out

test: build
	ctest --test-dir $(BUILD) -j $(JOBS) -LE large --output-on-failure --no-tests=error

test-large: build
	ctest --test-dir $(BUILD) -L large --output-on-failure --no-tests=error

install: configure
	cmake --build $(BUILD) -j $(JOBS) --target velnorath
	cmake --install $(BUILD) --prefix $(PREFIX)

bench:
	bash scripts/install-deps.sh --bench
	cmake --preset release -B $(BUILD)-bench -DVELNORATH_BUILD_BENCH=ON -DVELNORATH_BUILD_TESTS=OFF
	cmake --build $(BUILD)-bench -j $(JOBS) --target velnorath_bench
	$(BUILD)-bench/bench/velnorath_bench $(BENCH_ARGS)

clean:
	rm -rf $(BUILD) $(BUILD)-bench build-asan build-tsan out
