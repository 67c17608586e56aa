# Quick start: `make run` merges the example files; `make test` runs every test;
# `make check` runs the plain test suite alone (the quick loop while working).
JOBS ?= $(shell nproc)
OUT ?= out
MAKEFLAGS += --no-print-directory

PREFIX ?= /usr/local

.PHONY: all setup build program run check test workflow-check package-check install uninstall bench fuzz clean

all: build

setup:
	@scripts/setup

build: setup
	@$(MAKE) program

# The program alone, without setup: a missing library stops CMake with its
# own message.
program:
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)

run: build
	@mkdir -p $(OUT)
	build/release/vemo -o $(OUT)/nr.fa.gz examples/proteins_a.fa examples/proteins_b.fa.gz examples/proteins_c.fa.bz2
	@echo "$(OUT)/nr.fa.gz: $$(gzip -cd $(OUT)/nr.fa.gz | grep -c '^>') distinct proteins written," \
	  "from $$(cat examples/proteins_a.fa | grep -c '^>') + $$(gzip -cd examples/proteins_b.fa.gz | grep -c '^>')" \
	  "+ $$(bzip2 -cd examples/proteins_c.fa.bz2 | grep -c '^>') records read"
	build/release/vemo -revcomp -o $(OUT)/reads.nr.fa examples/reads.fa.xz
	@echo "$(OUT)/reads.nr.fa: $$(grep -c '^>' $(OUT)/reads.nr.fa) distinct molecules of" \
	  "$$(xz -cd examples/reads.fa.xz | grep -c '^>') reads (duplicates, reverse complements and lower case dropped)"

# The plain suite alone, in the ordinary build with warnings as errors: what a
# developer runs between changes. No setup: a missing library stops CMake.
check:
	@cmake --preset test >/dev/null
	@cmake --build --preset test -j $(JOBS)
	cd build/test && ctest --output-on-failure -j $(JOBS)

# The suite runs three times, from the presets of CMakePresets.json: in an
# ordinary build with warnings as errors, under AddressSanitizer and
# UndefinedBehaviorSanitizer, and under ThreadSanitizer; then the lint, the
# fuzzers and a benchmark smoke run.
test: setup
	@cmake --preset test >/dev/null
	@cmake --build --preset test -j $(JOBS)
	cd build/test && ctest --output-on-failure -j $(JOBS)
	@cmake --preset sanitize >/dev/null
	@cmake --build --preset sanitize -j $(JOBS)
	cd build/sanitize && ctest --output-on-failure -j $(JOBS)
	@cmake --preset tsan >/dev/null
	@cmake --build --preset tsan -j $(JOBS)
	@echo "make test: the whole suite again under ThreadSanitizer (a few minutes)"
	cd build/tsan && ctest --output-on-failure -j $(JOBS)
	scripts/lint
	FUZZ_SECONDS=40 fuzz/run
	$(MAKE) build
	$(MAKE) workflow-check
	bench/run --smoke > /dev/null
	$(MAKE) package-check

# The two-step merge of workflow/ (Snakemake, and Slurm where it can start a
# one-node Slurm), compared with whole runs of the program; then install and
# uninstall into scratch folders.
workflow-check: program
	@tests/workflow_check.sh build/release/vemo
	@tests/uninstall_check.sh

# The Debian package, built in a copy of the tree, checked by lintian and run
# from a folder it was unpacked into.
package-check: setup
	@JOBS=$(JOBS) tests/package_check.sh

# The merge fuzzer for as long as wanted: make fuzz FUZZ_SECONDS=3600
FUZZ_SECONDS ?= 600
fuzz: setup
	FUZZ_SECONDS=$(FUZZ_SECONDS) fuzz/run

# The full benchmark (tens of minutes; datasets cached in bench/data).
bench: build
	bench/setup
	bench/run

# Installs under PREFIX, or under DESTDIR/PREFIX when staging:
# make install DESTDIR=/tmp/root PREFIX=/usr
install: program
	DESTDIR="$(DESTDIR)" cmake --install build/release --prefix "$(PREFIX)"

# Removes the files the last install put, as CMake listed them (without
# DESTDIR, which is given again here), those that are there and no other, then
# the folders they were in that are left empty. Under DESTDIR, a staging root, every such
# folder goes, up to DESTDIR itself. In a live prefix only those more than two
# levels below it do (share/man/man1, share/bash-completion/completions):
# bin, share, share/man and the like may have been there before the install.
uninstall:
	@test -f build/release/install_manifest.txt || \
	  { echo "uninstall: build/release/install_manifest.txt is missing: nothing was installed from this tree" >&2; exit 1; }
	@manifest=build/release/install_manifest.txt; destdir="$(DESTDIR)"; \
	prefix=""; while IFS= read -r file || [ -n "$$file" ]; do \
	  [ -n "$$file" ] || continue; [ -n "$$prefix" ] || prefix=$$(dirname -- "$$file"); \
	  while [ "$$prefix" != / ] && case "$$file" in "$$prefix"/*) false ;; *) true ;; esac; do \
	    prefix=$$(dirname -- "$$prefix"); done; \
	done < "$$manifest"; \
	if [ -n "$$destdir" ]; then stop=$$(printf '%s' "$$destdir" | sed 's|//*$$||'); stop=$${stop:-/}; depth=0; \
	else stop=$$prefix; depth=2; fi; \
	removed=0; while IFS= read -r file || [ -n "$$file" ]; do \
	  [ -n "$$file" ] || continue; \
	  target=$$destdir$$file; \
	  if [ -e "$$target" ] || [ -L "$$target" ]; then \
	    rm -f -- "$$target" || exit 1; echo "-- Removing: $$target"; removed=1; \
	  fi; \
	  folder=$$(dirname -- "$$target"); \
	  while [ "$$folder" != "$$stop" ] && [ "$$folder" != / ] && [ "$$folder" != . ]; do \
	    below=$${folder#"$$stop"/}; levels=$$(printf '%s\n' "$$below" | tr -cd / | wc -c); \
	    [ "$$levels" -ge "$$depth" ] && rmdir -- "$$folder" 2>/dev/null || break; \
	    echo "-- Removing: $$folder/"; removed=1; folder=$$(dirname -- "$$folder"); \
	  done; \
	done < "$$manifest"; \
	[ "$$removed" -eq 1 ] || echo "-- Nothing to remove: no file that $$manifest lists is there"

clean:
	rm -rf build $(OUT)
