# The commands of the README. Each installs the Debian packages it needs first (as root;
# otherwise it says what to install), then builds what it needs. Package installation,
# configuration and build lines go to log files under $(BUILD)/logs; a failing step
# prints one line with its first error and the log's path.
#   make run     the program, started on the demo disk image
#   make test    the program and the tests, run through ctest
#   make bench   the benchmarks, run one after the other
BUILD ?= build
JOBS ?= $(shell nproc)
LOGS = $(BUILD)/logs
STEP = scripts/step.sh

.PHONY: all deps configure program build run test bench install clean

all: build

deps:
	@$(STEP) $(LOGS)/packages.log "Checking the Debian packages" scripts/deps.sh

configure: deps
	@$(STEP) $(LOGS)/configure.log "Configuring $(BUILD)" cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

# Only the program and the demo image it opens.
program: configure
	@$(STEP) $(LOGS)/build.log "Building the program" cmake --build $(BUILD) -j $(JOBS) --target sectorix demo_image

# The program and the tests.
build: configure
	@$(STEP) $(LOGS)/build.log "Building the program and the tests" cmake --build $(BUILD) -j $(JOBS)

run: program
	@scripts/run.sh $(BUILD)

test: build
	@scripts/test.sh $(BUILD) $(JOBS)

bench: configure
	@$(STEP) $(LOGS)/build.log "Building the benchmarks" cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	@for b in $(BUILD)/bench/bench_*; do if [ -f "$$b" ] && [ -x "$$b" ]; then "$$b" || exit 1; fi; done

install: build
	@cmake --install $(BUILD)

clean:
	@rm -rf $(BUILD)
