# Front door: `make test` and `make demo` do all the set-up on a fresh Debian 12 machine.
# CI=true builds with warnings as errors (the ci preset).

PRESET := $(if $(filter true,$(CI)),ci,default)

.PHONY: deps build test test-sanitize fuzz clean

deps:
	@bash scripts/install-deps

build: deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET)

test: build
	ctest --preset $(PRESET)

test-sanitize: deps
	cmake --preset sanitize $(if $(filter true,$(CI)),-DPLENKO_WERROR=ON)
	cmake --build --preset sanitize
	ctest --preset sanitize

# libFuzzer builds of the fuzz targets; run one with e.g.
#   build/fuzz/fuzz/fuzz-parse-event fuzz/corpus/parse-event -max_total_time=60
fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz

clean:
	rm -rf build
