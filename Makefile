# Front door: `make` builds, `make test` builds and runs every test,
# `make demo` builds and runs the demonstration. `make demo` and `make`
# install only what building and running the program needs; the targets
# that test (test, sanitize, fuzz, bench) add the test tools and build with
# warnings as errors, as the developers' and CI builds do.
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
FUZZ_BUILD ?= build-fuzz
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
DEVELOPER_FLAGS = -DFLIC_WERROR=ON

.PHONY: all deps test-deps build test demo sanitize fuzz bench clean install

all: build

deps:
	@bash scripts/install-deps.sh

test-deps:
	@bash scripts/install-deps.sh --test

build: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

test: test-deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) $(DEVELOPER_FLAGS) -DFLIC_TESTS=ON -DFLIC_BENCH=ON
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

demo: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target flic fltflic
	$(BUILD)/bin/flic demo $(BUILD)/demo

sanitize: test-deps
	cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DFLIC_SANITIZE=ON \
	  -DFLIC_TESTS=ON -DFLIC_BENCH=OFF $(DEVELOPER_FLAGS)
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS)

fuzz: test-deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DFLIC_FUZZ=ON -DFLIC_TESTS=OFF -DFLIC_BENCH=OFF $(DEVELOPER_FLAGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	bash scripts/run-fuzz.sh $(FUZZ_BUILD)

bench: test-deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) $(DEVELOPER_FLAGS) -DFLIC_BENCH=ON
	cmake --build $(BUILD) -j $(JOBS)
	@for b in $(BUILD)/bin/*_bench; do [ -x "$$b" ] && "$$b"; done
	bash scripts/gif-bench.sh $(BUILD)

# `make install PREFIX=DIR` (DESTDIR=STAGE for a staged install).
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(FUZZ_BUILD)
