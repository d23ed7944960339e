# The two everyday commands, each complete on a fresh Debian 12 machine:
#   make run    install what is missing, build, start the demo program on the demo panel
#   make test   install what is missing, build, run the whole suite in a private session
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local

FUZZ_TIME ?= 60
FUZZ_TARGETS := url base64 next record reply quote router

.PHONY: all deps configure build run test test-asan bench install clean fuzz $(addprefix fuzz-,$(FUZZ_TARGETS))

# Said before anything is installed or built, in one line.
ifneq ($(filter run,$(MAKECMDGOALS)),)
ifeq ($(strip $(DISPLAY)$(WAYLAND_DISPLAY)),)
$(error make run needs a display: DISPLAY and WAYLAND_DISPLAY are unset; run it in a desktop session)
endif
endif

all: build

deps:
	@bash tools/ensure-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@tools/demo-panel/run $(BUILD) -- $(ARGS)

test: build
	@cmake --build $(BUILD) -j $(JOBS) --target fuzz_targets
	@tools/test-session ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 300

# The whole benchmark table against its floors (bench/README.md); QUICK=1 for a rough one.
bench: configure
	@bench/run.sh all $(BUILD)

# Each fuzz target for FUZZ_TIME seconds (make fuzz-url FUZZ_TIME=600).
fuzz: $(addprefix fuzz-,$(FUZZ_TARGETS))

$(addprefix fuzz-,$(FUZZ_TARGETS)): fuzz-%: configure
	@cmake --build $(BUILD) -j $(JOBS) --target fuzz_$* >/dev/null
	@fuzz/run $(BUILD)/fuzz/fuzz_$* $* $(FUZZ_TIME) $(BUILD)/fuzz

# The whole suite again on a build under AddressSanitizer, LeakSanitizer and
# UndefinedBehaviorSanitizer (tools/sanitizers/): a report fails its test, and the step
# after CTest fails on any report or critical warning that reached a test's output.
ASAN_BUILD ?= build-asan
SANITIZER_MARKS = ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:|(Gtk|GLib)-CRITICAL
# GLib's slice allocator would hide the leaks of what it hands out; plain malloc shows them.
test-asan: export G_SLICE := always-malloc
test-asan:
	@$(MAKE) --no-print-directory build BUILD=$(ASAN_BUILD) CMAKE_FLAGS="-DVELTO_SANITIZE=ON $(CMAKE_FLAGS)"
	@cmake --build $(ASAN_BUILD) -j $(JOBS) --target fuzz_targets
	@tools/test-session ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) --timeout 300
	@! grep -E -m 5 '$(SANITIZER_MARKS)' $(ASAN_BUILD)/Testing/Temporary/LastTest.log

install: build
	cmake --install $(BUILD)

clean:
	rm -rf $(BUILD)
