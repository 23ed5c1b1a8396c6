# Everything goes through CMake; these targets are the operator's and developer's entry points.
BUILD ?= build
RELEASE_BUILD ?= build-release
BENCH_BUILD ?= build-bench
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
DESTDIR ?=
CMAKE_FLAGS ?=
# A new build folder gets ninja when it is installed, else CMake's default generator; a folder
# already configured keeps the generator it has.
NINJA := $(if $(shell command -v ninja 2>/dev/null),-G Ninja)
generator = $(if $(wildcard $(1)/CMakeCache.txt),,$(if $(GENERATOR),-G "$(GENERATOR)",$(NINJA)))
# Where the demo's two programs come from: built, never the tests.
PROGRAMS = kb-ud QSORT

.PHONY: all configure build test test-plain test-sanitize demo release install uninstall package \
        bench fuzz format clean

all: build

configure:
	cmake -S . -B $(BUILD) $(call generator,$(BUILD)) $(CMAKE_FLAGS) >/dev/null

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The tests are built with warnings as errors, and GoogleTest is required, not optional.
test-plain:
	$(MAKE) --no-print-directory build CMAKE_FLAGS="-DKBUD_TESTS=ON -DKBUD_WERROR=ON $(CMAKE_FLAGS)"
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-sanitize:
	$(MAKE) --no-print-directory test-plain BUILD=build-sanitize CMAKE_FLAGS="-DKBUD_SANITIZE=ON -DKBUD_BENCH=OFF"

# The whole suite runs twice: as built, and built with AddressSanitizer and
# UndefinedBehaviorSanitizer, where any report fails the test that caused it.
test: test-plain test-sanitize

demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target $(PROGRAMS)
	@bash examples/run-demo.sh $(BUILD)

# The installed programs come from an optimised build of their own, without the tests; they
# are stripped as they are installed.
release:
	cmake -S . -B $(RELEASE_BUILD) $(call generator,$(RELEASE_BUILD)) -DCMAKE_BUILD_TYPE=Release -DKBUD_TESTS=OFF \
	  -DKBUD_BENCH=OFF $(CMAKE_FLAGS) >/dev/null
	cmake --build $(RELEASE_BUILD) -j $(JOBS) --target $(PROGRAMS) kbud_docs

# The list of what was installed, with DESTDIR, is kept apart from CMake's own manifest, which
# `make package` rewrites with the package's staging paths.
INSTALLED = $(RELEASE_BUILD)/installed-files.txt

install: release
	DESTDIR="$(DESTDIR)" cmake --install $(RELEASE_BUILD) --prefix "$(PREFIX)" --strip
	while read -r file || [ -n "$$file" ]; do printf '%s\n' "$(DESTDIR)$$file"; done \
	  <$(RELEASE_BUILD)/install_manifest.txt >$(INSTALLED)

# Removes what the last `make install` put in place, and its folder under share/doc.
uninstall:
	@test -f $(INSTALLED) || { echo "nothing to uninstall: $(INSTALLED) is missing"; exit 1; }
	while read -r file; do rm -f -- "$$file"; done <$(INSTALLED)
	sed -n 's|/kb-ud\.map$$||p' $(INSTALLED) | while read -r folder; do rmdir -- "$$folder" 2>/dev/null || true; done
	rm -f $(INSTALLED)

# A Debian package of both programs, their manual pages and the call-site map.
package: release
	cd $(RELEASE_BUILD) && cpack -G DEB

# What is measured is the programs as `make install` and the package build them (optimised,
# no debugging aids), with the benchmark's own tools beside them. The bench pins itself to two
# cores, as the machines the targets are set for have (on a larger machine the peer's sort
# would spread over every core): the two least busy ones, or BENCH_CPUS.
bench:
	cmake -S . -B $(BENCH_BUILD) $(call generator,$(BENCH_BUILD)) -DCMAKE_BUILD_TYPE=Release -DKBUD_TESTS=OFF \
	  -DKBUD_BENCH=ON $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target $(PROGRAMS) generate_log call_floor pty_run
	bash bench/run.sh $(BENCH_BUILD)

fuzz:
	@bash fuzz/run.sh

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build build-sanitize build-fuzz build-release build-bench
