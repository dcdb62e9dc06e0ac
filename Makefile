# One-command set-up: `make run` and `make test` install what is missing
# (Debian packages, when run as root), configure, build and run.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PACKAGES := cmake g++ make libgtest-dev
CMAKE_FLAGS ?=

.PHONY: all build deps configure run test clean

all: build

deps:
	@missing=""; for p in $(PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "installing:$$missing"; \
	    (apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q $$missing) || exit 1; \
	  else \
	    echo "missing packages; run as root:"; echo "  apt-get install -y$$missing"; exit 1; \
	  fi; \
	fi

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

configure: $(BUILD)/CMakeCache.txt

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: deps build
	TOVIK55_CONSOLE_ENCODING=utf-8 $(BUILD)/bin/tovik55 move 2e3d 3a4b 3e2d 4a5b

test: deps build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)

# The 32-bit Windows library, cross-built with mingw-w64 and proven under Wine.
WIN32_BUILD ?= build-win32
WIN32_PACKAGES := cmake make g++-mingw-w64-i686 wine wine32:i386

.PHONY: deps-windows windows test-windows

deps-windows:
	@missing=""; for p in $(WIN32_PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "installing:$$missing"; \
	    dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386 || exit 1; \
	    (apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q $$missing) || exit 1; \
	  else \
	    echo "missing packages; run as root:"; \
	    echo "  dpkg --add-architecture i386 && apt-get update && apt-get install -y$$missing"; exit 1; \
	  fi; \
	fi

$(WIN32_BUILD)/CMakeCache.txt:
	cmake -S . -B $(WIN32_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release

windows: deps-windows $(WIN32_BUILD)/CMakeCache.txt
	cmake --build $(WIN32_BUILD) -j $(JOBS)

test-windows: windows
	bash tests/windows/run_wine.sh $(WIN32_BUILD)
