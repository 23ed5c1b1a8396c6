# Everything goes through CMake; these targets are the operator's and developer's entry points.
BUILD ?= build
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
CMAKE_FLAGS ?=

.PHONY: all build test test-plain test-sanitize demo install bench fuzz format clean

all: build

build:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

test-plain: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-sanitize:
	$(MAKE) --no-print-directory test-plain BUILD=build-sanitize CMAKE_FLAGS="-DKBUD_SANITIZE=ON -DKBUD_BENCH=OFF"

# The whole suite runs twice: as built, and built with AddressSanitizer and
# UndefinedBehaviorSanitizer, where any report fails the test that caused it.
test: test-plain test-sanitize

demo: build
	@bash examples/run-demo.sh $(BUILD)

install: build
	install -d $(DESTDIR)$(PREFIX)/bin
	install -m 0755 $(BUILD)/kb-ud $(BUILD)/QSORT $(DESTDIR)$(PREFIX)/bin/

# The benchmarks run on two cores, as the machines the targets are set for have: on a larger
# machine the peer's sort would spread over every core.
BENCH_CPUS ?= 0,1
bench: build
	@if command -v taskset >/dev/null 2>&1 && [ "$$(nproc)" -gt 2 ]; then \
	  taskset -c $(BENCH_CPUS) bash bench/run.sh $(BUILD); \
	else \
	  bash bench/run.sh $(BUILD); \
	fi

fuzz:
	@bash fuzz/run.sh

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build build-sanitize build-fuzz
