# Front door: `make test` and `make demo` do all the set-up on a fresh Debian 12 machine.
# CI=true builds with warnings as errors (the ci preset).

PRESET := $(if $(filter true,$(CI)),ci,default)
WERROR := $(if $(filter true,$(CI)),-DPLENKO_WERROR=ON)

.PHONY: deps build test test-sanitize test-tsan fuzz test-fuzz format format-check screenshots packages packages-check clean

deps:
	@bash scripts/install-deps

build: deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET)

test: build
	ctest --preset $(PRESET)

test-sanitize: deps
	cmake --preset sanitize $(WERROR)
	cmake --build --preset sanitize
	ctest --preset sanitize

# ThreadSanitizer over the kiosk's cross-thread parts: the bridge from the top-up flow to the
# window and the amount channel. Only their two test programs are built, without optimisation.
# The preset turns off -Wtsan: Qt's headers use std::atomic_thread_fence (in Q_GLOBAL_STATIC),
# which gcc does not instrument and warns about; none of our code uses fences. Qt's libraries
# are not instrumented, so hand-offs through its event queue are marked in the code
# (plenko-topup/src/thread_handoff.hpp) and no suppression file is needed. gcc 12's runtime cannot
# place its shadow memory when the kernel randomises more than 28 bits of mmap addresses; there
# the build (which runs the test programs to list their tests) and the tests run with address
# randomisation turned off.
TSAN_RUN = $(shell [ "$$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 0)" -gt 28 ] && \
	echo setarch "$$(uname -m)" -R)
test-tsan: deps
	cmake --preset tsan $(WERROR)
	$(TSAN_RUN) cmake --build --preset tsan
	$(TSAN_RUN) ctest --preset tsan

# libFuzzer builds of the fuzz targets (clang 16), nothing else. Give a run a scratch folder
# first, so that what it finds does not land in the committed seed corpus, e.g.
#   mkdir -p /tmp/found
#   build/fuzz/fuzz/fuzz-parse-event /tmp/found fuzz/corpus/fuzz-parse-event -max_total_time=60
fuzz: deps
	cmake --preset fuzz $(WERROR)
	cmake --build --preset fuzz

# Every fuzz target for FUZZ_SECONDS from its seed corpus; any fault fails.
FUZZ_SECONDS ?= 5
test-fuzz: fuzz
	bash scripts/fuzz-smoke build/fuzz $(FUZZ_SECONDS)

# Layout of the C++ sources by .clang-format (clang-format 14): `make format` rewrites them,
# `make format-check` lists the files that differ and fails if there are any. No build needed.
format: deps
	bash scripts/format
format-check: deps
	bash scripts/format --check

# Renders every kiosk screen to PNG in build/<preset>/screenshots.
screenshots: build
	cmake --build --preset $(PRESET) --target kiosk-screenshots

# Debian packages plenko-mdb and plenko-topup (and their -dbgsym packages) in build/<preset>,
# for this machine's architecture; with ARCH=arm64 cross-built for 64-bit Arm in
# build/arm64-packages (scripts/install-cross-deps sets the machine up for it; only the two
# programs are built, no tests).
NATIVE_ARCH := $(shell dpkg --print-architecture 2>/dev/null)
ARCH ?= $(NATIVE_ARCH)
ifeq ($(ARCH),$(NATIVE_ARCH))
PACKAGE_DIR := build/$(PRESET)
else
PACKAGE_DIR := build/$(ARCH)-packages
endif

packages:
ifeq ($(ARCH),$(NATIVE_ARCH))
	$(MAKE) build
	cmake --build --preset $(PRESET) --target package
else
	@bash scripts/install-cross-deps
	cmake --preset $(ARCH)-packages $(WERROR)
	nice -n 10 cmake --build --preset $(ARCH)-packages
	cd $(PACKAGE_DIR) && cpack -G DEB
endif

# The packages inspected (conffiles, maintainer scripts, stripped programs, manual pages, units)
# and linted: lintian must report no error and no warning. For another architecture the
# programs run under qemu-user: the daemon out of its package plays the morning against the
# simulator, and the kiosk out of its package starts offscreen and draws its idle screen, the
# same (pixel for pixel, but for a few edge pixels) as this machine's kiosk draws it.
VERSION := $(shell sed -n 's/^project.plenko VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
packages-check: packages
	bash deploy/tests/package-contents.sh --debs $(PACKAGE_DIR) $(VERSION)
ifneq ($(ARCH),$(NATIVE_ARCH))
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET) --target plenko-sim plenko-topup screen-still
	bash deploy/tests/foreign-programs.sh $(PACKAGE_DIR) $(VERSION) build/$(PRESET)/tools/plenko-sim/plenko-sim \
		build/$(PRESET)/plenko-topup/ui/plenko-topup build/$(PRESET)/testing/screen-still
endif

# An apt repository of both architectures' packages in build/repo, signed with the operator's
# key: `make repo REPO_KEY=<key id or fingerprint>` (GNUPGHOME picks another keyring). The
# README says how the boxes use it.
REPO_DIR ?= build/repo
REPO_KEY ?=
.PHONY: repo test-box
repo:
	@if [ -z "$(REPO_KEY)" ]; then echo "make repo: give the signing key: make repo REPO_KEY=<key id>"; exit 2; fi
	@bash scripts/install-deps
	$(MAKE) packages ARCH=$(NATIVE_ARCH)
	$(MAKE) packages ARCH=arm64
	bash scripts/make-repo --key "$(REPO_KEY)" --out $(REPO_DIR) build/$(PRESET) build/arm64-packages

# The release check (as root, a few minutes once built; not part of `make test`): Debian 12
# booted with systemd-nspawn, the packages installed from a repository signed with a throw-away
# key, the simulator inside as the vending machine, the card reader and the backend, and what an
# operator relies on checked there (deploy/tests/test-box.sh). The root file system is made once
# with mmdebstrap and kept in /var/cache/plenko-test-box (PLENKO_BOX_CACHE).
test-box:
	$(MAKE) packages ARCH=$(NATIVE_ARCH)
	cmake --build --preset $(PRESET) --target plenko-sim
	bash deploy/tests/test-box.sh $(PACKAGE_DIR) $(VERSION) build/$(PRESET)/tools/plenko-sim/plenko-sim

clean:
	rm -rf build

# A scripted morning at the vending machine without any hardware: plenko-sim plays the MDB
# board, the card reader and the ostrum service (HTTPS on 127.0.0.1) around the real daemon,
# prints what each side does and stops everything again. A few seconds once built.
# `make demo SCENARIO=bad-morning` plays a morning of faults instead (about 45 s): a board that
# reboots, a garbled line, an unplugged reader, a backend in trouble and a late selection.
SCENARIO ?= morning
.PHONY: demo kiosk-demo
demo: deps
	cmake --preset default
	cmake --build --preset default --target plenko-mdb plenko-sim
	build/default/tools/plenko-sim/plenko-sim --scenario tools/plenko-sim/scenarios/$(SCENARIO).scenario \
		--run build/default/plenko-mdb/plenko-mdb

# The kiosk window against plenko-sim: type a card UID in this terminal to hold the card at the
# kiosk's reader (the cards and how their top-ups end are in the kiosk scenario).
kiosk-demo: deps
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
		echo "kiosk-demo needs a display, and neither DISPLAY nor WAYLAND_DISPLAY is set."; \
		echo "Run it in a desktop session, or under a virtual X server (the window is then not"; \
		echo "visible, but the kiosk's log and its requests to the backend show in the terminal):"; \
		echo "    xvfb-run -a make kiosk-demo"; \
		exit 0; \
	fi; \
	cmake --preset default && \
	cmake --build --preset default --target plenko-topup plenko-sim && \
	build/default/tools/plenko-sim/plenko-sim --scenario tools/plenko-sim/scenarios/kiosk.scenario \
		--interactive --run build/default/plenko-topup/ui/plenko-topup

# Cross-build of plenko-core and plenko-mdb for 64-bit Arm (arm64), with their tests and the
# fuzz corpus replays run under qemu-user as an explicit emulator; neither the kiosk nor the
# simulator is cross-built, and the arm64 test preset skips the tests of targets it did not
# build. It also leaves out three tests of things qemu-user does not emulate: the termios2
# ioctls and the 921600 baud constant of a serial port, and posix_spawn's report of a failed
# exec (qemu runs its vfork as a plain fork, so the child's error never reaches the parent).
.PHONY: test-arm64
test-arm64:
	@bash scripts/install-cross-deps
	cmake --preset arm64 $(WERROR)
	cmake --build --preset arm64
	ctest --preset arm64
