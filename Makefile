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
# The installed, packaged and measured programs are built with Debian's hardening flags where
# dpkg-buildflags is there: fortify, stack protector, relro and bindnow. Its CXXFLAGS map this
# folder to ".", so the same tree builds the same bytes in any folder.
BUILDFLAGS := $(if $(shell command -v dpkg-buildflags 2>/dev/null),DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags)
RELEASE_FLAGS = $(if $(BUILDFLAGS),-DCMAKE_CXX_FLAGS="$(shell $(BUILDFLAGS) --get CXXFLAGS) \
  $(shell $(BUILDFLAGS) --get CPPFLAGS)" -DCMAKE_EXE_LINKER_FLAGS="$(shell $(BUILDFLAGS) --get LDFLAGS)")
# The package's files carry the time of its changelog's first entry (SOURCE_DATE_EPOCH, unless
# it is set), so that the same tree gives the same package.
PACKAGE_DATE = $(or $(SOURCE_DATE_EPOCH),$(shell dpkg-parsechangelog -l packaging/changelog.Debian -STimestamp 2>/dev/null))

.PHONY: all help configure build test check test-plain test-sanitize demo release install \
        uninstall package bench fuzz format clean

all: build

help:
	@echo "Targets of make:"
	@echo "  build          the programs, manual pages and call-site map in $(BUILD)/ (default)"
	@echo "  configure      configure $(BUILD)/ with CMake"
	@echo "  demo           the programs and the map, then kb-ud run on a copy of examples/board"
	@echo "  test           every test, as built ($(BUILD)/) and with the sanitizers"
	@echo "  check          the same as test"
	@echo "  test-plain     every test in $(BUILD)/ alone"
	@echo "  test-sanitize  every test with ASan and UBSan, in build-sanitize/"
	@echo "  release        the optimised build of install and package, in $(RELEASE_BUILD)/"
	@echo "  install        install, stripped, into DESTDIR PREFIX (PREFIX=$(PREFIX))"
	@echo "  uninstall      remove what install put into the same DESTDIR PREFIX"
	@echo "  package        the Debian package in $(RELEASE_BUILD)/"
	@echo "  bench          the benchmarks on the optimised build, in $(BENCH_BUILD)/"
	@echo "  fuzz           each fuzz target for FUZZ_SECONDS (60) seconds, in build-fuzz/"
	@echo "  format         format the C++ sources with clang-format"
	@echo "  clean          remove every build folder (installed files and their list stay)"
	@echo "  help           this list"
	@echo "Variables: PREFIX DESTDIR JOBS BUILD CMAKE_FLAGS GENERATOR FUZZ_SECONDS"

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

# The GNU name for the tests.
check: test

demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target $(PROGRAMS) kbud_docs
	@bash examples/run-demo.sh $(BUILD)

# The installed programs come from an optimised build of their own, without the tests; they
# are stripped as they are installed.
release:
	cmake -S . -B $(RELEASE_BUILD) $(call generator,$(RELEASE_BUILD)) -DCMAKE_BUILD_TYPE=Release -DKBUD_TESTS=OFF \
	  -DKBUD_BENCH=OFF $(RELEASE_FLAGS) $(CMAKE_FLAGS) >/dev/null
	cmake --build $(RELEASE_BUILD) -j $(JOBS) --target $(PROGRAMS) kbud_docs

# The list of what was installed (the paths as installed, without DESTDIR) is kept beside the
# installed files, where `make clean` leaves it, so that `make uninstall` needs no build folder.
# CMake's own manifest is rewritten by `make package` with the package's staging paths.
DOCDIR = $(PREFIX)/share/doc/kb-ud
INSTALLED = $(DESTDIR)$(DOCDIR)/installed-files.txt

install: release
	DESTDIR="$(DESTDIR)" cmake --install $(RELEASE_BUILD) --prefix "$(PREFIX)" --strip
	{ while read -r file || [ -n "$$file" ]; do printf '%s\n' "$$file"; done \
	    <$(RELEASE_BUILD)/install_manifest.txt; printf '%s\n' "$(DOCDIR)/installed-files.txt"; } \
	  >"$(INSTALLED)"

# Removes what the last `make install` with the same PREFIX and DESTDIR put in place, the list
# among it, and the folder under share/doc once it is empty.
uninstall:
	@test -f "$(INSTALLED)" || { echo "nothing to uninstall: $(INSTALLED) is missing" \
	  "(give the PREFIX and DESTDIR that make install had)"; exit 1; }
	while read -r file; do [ -z "$$file" ] || rm -f -- "$(DESTDIR)$$file"; done <"$(INSTALLED)"
	rm -f -- "$(INSTALLED)"
	rmdir -- "$(DESTDIR)$(DOCDIR)" 2>/dev/null || true

# A Debian package of both programs, their manual pages, the call-site map, the copyright file
# and the changelogs.
package: release
	cd $(RELEASE_BUILD) && $(if $(PACKAGE_DATE),SOURCE_DATE_EPOCH=$(PACKAGE_DATE)) cpack -G DEB

# What is measured is the programs as `make install` and the package build them (optimised,
# no debugging aids), with the benchmark's own tools beside them. The bench pins itself to two
# cores, as the machines the targets are set for have (on a larger machine the peer's sort
# would spread over every core): the two least busy ones, or BENCH_CPUS.
bench:
	cmake -S . -B $(BENCH_BUILD) $(call generator,$(BENCH_BUILD)) -DCMAKE_BUILD_TYPE=Release -DKBUD_TESTS=OFF \
	  -DKBUD_BENCH=ON $(RELEASE_FLAGS) $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target $(PROGRAMS) generate_log call_floor straight_lister pty_run
	bash bench/run.sh $(BENCH_BUILD)

fuzz:
	@bash fuzz/run.sh

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build build-sanitize build-fuzz build-release build-bench build-clang build-clang-release
