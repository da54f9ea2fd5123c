# NAS Scout - top-level driver for CMake. 'make help' lists the targets.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

CONFIGURED := $(BUILD_DIR)/build.ninja

FUZZ_TIME ?= 60

.PHONY: all help deps configure build run test fuzz install uninstall deb demo screenshot bench tidy clean

all: build

help:
	@echo "NAS Scout - find network storage on your LAN and open it"
	@echo ""
	@echo "  make run         set up, build and start NAS Scout (the window, or nasscout-cli without a display)"
	@echo "  make test        set up, build and run every test (CTest); says which were skipped and why"
	@echo ""
	@echo "  make deps        install the Debian packages the project needs (as root)"
	@echo "  make fuzz        build the fuzz targets with clang and the sanitizers into build-fuzz/,"
	@echo "                  run each for FUZZ_TIME=$(FUZZ_TIME) seconds; fails on any finding"
	@echo "  make build       configure and build into $(BUILD_DIR)/"
	@echo "  make install     install programs, library, header, pkg-config file, manual pages,"
	@echo "                  completion and desktop files under PREFIX=$(PREFIX)"
	@echo "  make uninstall   remove what the last 'make install' installed"
	@echo "  make deb         build the Debian packages into $(BUILD_DIR)/deb/"
	@echo "  make demo        run the window against simulated devices in a sandbox network (root)"
	@echo "  make screenshot  like demo, and write $(BUILD_DIR)/screenshot.png"
	@echo "                  (UPDATE=1: replace docs/screenshot.png)"
	@echo "  make bench       benchmarks: parsers, registry, and (as root) NAS Scout on a simulated LAN"
	@echo "                   of up to 1,000 devices; table in $(BUILD_DIR)/bench/table.md (~11 min)"
	@echo "                   BENCH_RECORD=after also writes it into docs/PERFORMANCE.md; as root also"
	@echo "                   the fleet: 1,000 simulated sites and 5 finders at one Mosquitto"
	@echo "  make tidy        run clang-tidy over the tree; fails on any finding"
	@echo "  make clean       remove $(BUILD_DIR)/"

deps:
	@scripts/install-deps

$(CONFIGURED): CMakeLists.txt
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DCMAKE_INSTALL_PREFIX=$(PREFIX)

configure: deps
	@$(MAKE) --no-print-directory $(CONFIGURED)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@scripts/run $(BUILD_DIR)

# CTest, then the number of skipped tests and their reasons, and "N passed, N failed, N skipped".
test: build
	scripts/run-tests $(BUILD_DIR) --output-on-failure -j $(JOBS) --timeout 600

fuzz: deps
	@scripts/fuzz --time $(FUZZ_TIME)

# The prefix is configured first: the programs' RUNPATH names the installed libdir.
install: configure
	cmake -S . -B $(BUILD_DIR) -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	cmake --build $(BUILD_DIR) -j $(JOBS)
	cmake --install $(BUILD_DIR)

uninstall:
	cmake -DBUILD_DIR=$(BUILD_DIR) -P cmake/Uninstall.cmake

deb:
	@scripts/install-deps
	@scripts/build-deb $(BUILD_DIR)/deb

demo: build
	@scripts/demo $(BUILD_DIR)

# The picture goes into the build directory; UPDATE=1 replaces the committed docs/screenshot.png.
SCREENSHOT := $(if $(filter 1,$(UPDATE)),docs/screenshot.png,$(BUILD_DIR)/screenshot.png)

screenshot: build
	@scripts/demo --screenshot $(SCREENSHOT) $(BUILD_DIR)

bench: build
	@scripts/bench $(if $(BENCH_RECORD),--record $(BENCH_RECORD)) $(BUILD_DIR)

tidy: build
	@scripts/tidy $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR)
