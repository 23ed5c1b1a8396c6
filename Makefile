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

bench: build
	@bash bench/run.sh $(BUILD)

fuzz:
	@bash fuzz/run.sh

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build build-sanitize build-fuzz
