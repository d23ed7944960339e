# The two everyday commands, each complete on a fresh Debian 12 machine:
#   make run    install what is missing, build, start the demo program on the demo panel
#   make test   install what is missing, build, run the whole suite in a private session
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local

.PHONY: all deps configure build run test bench install clean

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
	@tools/test-session ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 300

# The whole benchmark table against its floors (bench/README.md); QUICK=1 for a rough one.
bench: configure
	@bench/run.sh all $(BUILD)

install: build
	cmake --install $(BUILD)

clean:
	rm -rf $(BUILD)
