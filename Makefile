# Front door: `make` builds, `make test` builds and runs every test,
# `make demo` builds and runs the demonstration. `make demo` and `make`
# check for what building and running the program needs and install only
# what is missing (scripts/install-deps.sh); the targets that test (test,
# sanitize, fuzz, bench) add the test tools and build with warnings as
# errors, as the developers' and CI builds do.
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
FUZZ_BUILD ?= build-fuzz
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
DEVELOPER_FLAGS = -DFLIC_WERROR=ON
# `make test FLIC_SAMPLES_DIR=DIR` has the tests and the fuzz seeds read the
# sample FLIC files from DIR instead of ../shared/samples; each build folder
# keeps the setting in its cache.
SAMPLES_FLAGS = $(if $(FLIC_SAMPLES_DIR),-DFLIC_SAMPLES_DIR=$(abspath $(FLIC_SAMPLES_DIR)))

# Runs the tests of build folder $(1), with environment settings $(2), then
# says how many passed, failed and skipped, and why they skipped: ctest's
# own last line counts a skipped test as passed. (--output-junit: ctest 3.21.)
define run_tests
	@rm -f $(1)/Testing/results.xml
	$(2) ctest --test-dir $(1) --output-on-failure -j $(JOBS) --output-junit Testing/results.xml; \
	  status=$$?; bash scripts/test-summary.sh $(1) || status=1; exit $$status
endef

.PHONY: all deps test-deps fuzz-deps build test demo sanitize fuzz bench clean install

all: build

deps:
	@bash scripts/install-deps.sh

test-deps:
	@bash scripts/install-deps.sh --test

fuzz-deps:
	@bash scripts/install-deps.sh --fuzz

build: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

test: test-deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) $(DEVELOPER_FLAGS) $(SAMPLES_FLAGS) \
	  -DFLIC_TESTS=ON -DFLIC_BENCH=ON
	cmake --build $(BUILD) -j $(JOBS)
	$(call run_tests,$(BUILD))

demo: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target flic fltflic
	$(BUILD)/bin/flic demo $(BUILD)/demo

sanitize: test-deps
	cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DFLIC_SANITIZE=ON \
	  -DFLIC_TESTS=ON -DFLIC_BENCH=OFF $(DEVELOPER_FLAGS) $(SAMPLES_FLAGS)
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	$(call run_tests,$(SANITIZE_BUILD),ASAN_OPTIONS=detect_leaks=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1)

fuzz: fuzz-deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DFLIC_FUZZ=ON -DFLIC_TESTS=OFF -DFLIC_BENCH=OFF $(DEVELOPER_FLAGS) $(SAMPLES_FLAGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	bash scripts/run-fuzz.sh $(FUZZ_BUILD)

bench: test-deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) $(DEVELOPER_FLAGS) $(SAMPLES_FLAGS) -DFLIC_BENCH=ON
	cmake --build $(BUILD) -j $(JOBS)
	@for b in $(BUILD)/bin/*_bench; do [ -x "$$b" ] && "$$b"; done
	bash scripts/gif-bench.sh $(BUILD)
	bash scripts/export-bench.sh $(BUILD)
	bash scripts/memory-bench.sh $(BUILD)

# `make install PREFIX=DIR` (DESTDIR=STAGE for a staged install).
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(FUZZ_BUILD)
