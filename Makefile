# SPDX-License-Identifier: GPL-3.0-or-later
# One-command set-up: `make run` and `make test` install what is missing
# (Debian packages, when run as root), configure, build and run.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PACKAGES := cmake g++ make pkg-config clang-format libgtest-dev libcpp-httplib-dev nlohmann-json3-dev python3 python3-distributed \
  help2man man-db
CMAKE_FLAGS ?=

.PHONY: all build deps configure run test test-live clean format git-setup install

all: build

deps:
	@sh scripts/install-packages $(PACKAGES)

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

configure: $(BUILD)/CMakeCache.txt

build: configure
	cmake --build $(BUILD) -j $(JOBS)

RUN_MOVES := 2e3d 3a4b 3e2d 4a5b
run: deps build
	@echo "Asking the engine's library (tovik55 move) for SENTE's move after $(RUN_MOVES)."
	@echo "Its console follows: the replayed moves, the board, then the book's answer or each better line"
	@echo "of the search, and the conclusion; 'bestmove' is the answer (docs/library.md explains the lines)."
	@echo
	TOVIK55_CONSOLE_ENCODING=utf-8 $(BUILD)/bin/tovik55 move $(RUN_MOVES)
	@echo
	@echo "Play a game: $(BUILD)/bin/tovik55 play   (or make serve for the web page)"

test: deps build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The analysis check with its 10 s go infinite watched for the 500 ms cadence
# of info lines: left out of ctest, whose parallel load it would measure.
test-live: deps build
	python3 tests/usi_analysis_check.py $(BUILD) --live

clean:
	rm -rf $(BUILD)

# `make install PREFIX=DIR`: the programs, the library, its header, pkg-config
# file and CMake package, the book, the page, the man pages and the documents
# under DIR (default /usr/local). WEB=no leaves the page out, and with it the
# need for Node.js and npm.
PREFIX ?= /usr/local
WEB ?= yes
install: deps build $(if $(filter yes,$(WEB)),web)
	cmake --install $(BUILD) --prefix $(PREFIX)

# clang-format (.clang-format) on the C and C++ sources you changed since
# the branch left main (committed or not); FORMAT_FILES=all formats every
# tracked source, FORMAT_FILES="a.cpp b.h" the files named.
FORMAT_BASE ?= main
FORMAT_FILES ?=
format:
	@sh scripts/install-packages clang-format
	@if [ "$(FORMAT_FILES)" = all ]; then files=$$(git ls-files '*.c' '*.cpp' '*.h'); \
	elif [ -n "$(FORMAT_FILES)" ]; then files="$(FORMAT_FILES)"; \
	else files=$$( { git diff --name-only --diff-filter=d $$(git merge-base HEAD $(FORMAT_BASE)) -- '*.c' '*.cpp' '*.h'; \
	  git ls-files --others --exclude-standard -- '*.c' '*.cpp' '*.h'; } | sort -u); fi; \
	if [ -z "$$files" ]; then echo "format: no changed C/C++ file"; else clang-format -i --style=file $$files && echo "formatted: "$$files; fi

# Repository settings that cannot travel in the clone: the Shift-JIS diff
# driver of .gitattributes.
git-setup:
	git config diff.sjis.textconv "iconv -f CP932 -t UTF-8"
	git config diff.sjis.cachetextconv true

# The evaluation network's trainer (nnue/train.py) runs on Debian's torch;
# test-nnue makes a little data, trains an epoch and plays with the net.
# OpenBLAS takes the place of the reference BLAS that torch would otherwise
# call: the hidden layers' products then cost a tenth of the time.
NNUE_PACKAGES := python3-torch python3-numpy libopenblas0-pthread
.PHONY: nnue-deps test-nnue
nnue-deps:
	@sh scripts/install-packages $(NNUE_PACKAGES)

test-nnue: nnue-deps build
	bash tests/nnue_train_roundtrip.sh $(BUILD)

# The web page of `tovik55 serve` (build/page), bundled with esbuild from the
# npm packages pinned in web/package-lock.json: needs Node.js and npm.
WEB_PACKAGES := nodejs npm
SERVE_ARGS ?= --open

.PHONY: deps-web web serve test-web

# A node and npm already on the PATH (from any source) will do.
deps-web:
	@command -v node >/dev/null && command -v npm >/dev/null || sh scripts/install-packages $(WEB_PACKAGES)

web: deps deps-web configure
	cmake --build $(BUILD) -j $(JOBS) --target web

serve: web build
	$(BUILD)/bin/tovik55 serve $(SERVE_ARGS)

# The page in headless chromium (Debian's), driven by puppeteer-core; the
# screenshots go to $(BUILD)/screenshots.
test-web: web build
	@sh scripts/install-packages chromium fonts-ipafont-gothic
	NODE_PATH=$(CURDIR)/$(BUILD)/web-modules/node_modules node web/test/browser.mjs \
	  --server $(BUILD)/bin/tovik55 --out $(BUILD)/screenshots

# The 32-bit Windows library, and the Windows USI engine tovik55.exe for 64-
# and 32-bit Windows (mingw's posix threads), cross-built with mingw-w64 and
# proven under Wine;
# the engine's check plays the native build (make build).
WIN32_BUILD ?= build-win32
WIN64_BUILD ?= build-win64
WIN32_ENGINE_BUILD ?= build-win32-engine
WIN32_PACKAGES := cmake make g++-mingw-w64-i686 g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine wine32:i386 wine64

.PHONY: deps-windows windows windows-engine windows-engine32 test-windows

deps-windows:
	@sh scripts/install-packages $(WIN32_PACKAGES)

$(WIN64_BUILD)/CMakeCache.txt:
	cmake -S . -B $(WIN64_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64-engine.cmake -DCMAKE_BUILD_TYPE=Release

$(WIN32_ENGINE_BUILD)/CMakeCache.txt:
	cmake -S . -B $(WIN32_ENGINE_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686-engine.cmake -DCMAKE_BUILD_TYPE=Release

windows-engine: deps-windows $(WIN64_BUILD)/CMakeCache.txt
	cmake --build $(WIN64_BUILD) -j $(JOBS) --target tovik55-exe

windows-engine32: deps-windows $(WIN32_ENGINE_BUILD)/CMakeCache.txt
	cmake --build $(WIN32_ENGINE_BUILD) -j $(JOBS) --target tovik55-exe

$(WIN32_BUILD)/CMakeCache.txt:
	cmake -S . -B $(WIN32_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release

windows: deps-windows $(WIN32_BUILD)/CMakeCache.txt windows-engine windows-engine32
	cmake --build $(WIN32_BUILD) -j $(JOBS)

test-windows: windows build
	bash tests/windows/run_wine.sh $(WIN32_BUILD)
	bash tests/windows/run_wine_engine.sh $(WIN64_BUILD)
	bash tests/windows/run_wine_engine.sh $(WIN32_ENGINE_BUILD)

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer.
# Leaks are checked where LeakSanitizer can run (not under ptrace); the long
# loops of the tests shrink with TOVIK55_QUICK=1.
SANITIZE_BUILD ?= build-sanitize
SANITIZE_ENV = TOVIK55_QUICK=1 \
  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/fuzz/lsan.supp:print_suppressions=0 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

.PHONY: test-sanitize fuzz fuzz-run

$(SANITIZE_BUILD)/CMakeCache.txt:
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVIK55_SANITIZE=ON $(CMAKE_FLAGS)

test-sanitize: deps $(SANITIZE_BUILD)/CMakeCache.txt
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	@leaks=1; ASAN_OPTIONS=detect_leaks=1 $(SANITIZE_BUILD)/bin/tovik55 --help 2>&1 | grep -q 'LeakSanitizer has encountered a fatal error' && leaks=0; \
	[ $$leaks = 1 ] || echo "LeakSanitizer cannot run here; leaks are not checked"; \
	cd $(SANITIZE_BUILD) && ASAN_OPTIONS=detect_leaks=$$leaks:abort_on_error=0 $(SANITIZE_ENV) ctest --output-on-failure -j $(JOBS)

# libFuzzer targets (tests/fuzz), built with clang into build-fuzz/.
# `make fuzz-run FUZZ_SECONDS=60` runs each for that long from the seed
# corpus in tests/fuzz/corpus/<target>; a crash, sanitizer report or an input
# slower than FUZZ_TIMEOUT seconds fails it. New inputs go to build-fuzz/corpus.
FUZZ_BUILD ?= build-fuzz
FUZZ_PACKAGES := clang libclang-rt-14-dev cmake make
FUZZ_TARGETS := fuzz_request fuzz_book fuzz_usi fuzz_http
FUZZ_SECONDS ?= 60
FUZZ_TIMEOUT ?= 30

$(FUZZ_BUILD)/CMakeCache.txt:
	@sh scripts/install-packages $(FUZZ_PACKAGES)
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DTOVIK55_FUZZ=ON -DTOVIK55_TESTS=OFF

fuzz: $(FUZZ_BUILD)/CMakeCache.txt
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz-targets

fuzz-run: fuzz
	@set -e; for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$t $(FUZZ_BUILD)/artifacts/$$t; \
	  echo "== $$t for $(FUZZ_SECONDS) s"; \
	  case $$t in fuzz_request) len=2100;; fuzz_book) len=8192;; *) len=2048;; esac; \
	  (cd $(FUZZ_BUILD)/artifacts/$$t && UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	    LSAN_OPTIONS=suppressions=$(CURDIR)/tests/fuzz/lsan.supp:print_suppressions=0 \
	    timeout $$(( $(FUZZ_SECONDS) + 4 * $(FUZZ_TIMEOUT) + 60 )) \
	    $(CURDIR)/$(FUZZ_BUILD)/bin/$$t -max_total_time=$(FUZZ_SECONDS) -timeout=$(FUZZ_TIMEOUT) \
	    -max_len=$$len -print_final_stats=1 \
	    $(CURDIR)/$(FUZZ_BUILD)/corpus/$$t $(CURDIR)/tests/fuzz/corpus/$$t > ../../$$t.log 2>&1) \
	  || { tail -n 60 $(FUZZ_BUILD)/$$t.log; echo "$$t failed; the input is in $(FUZZ_BUILD)/artifacts/$$t"; exit 1; }; \
	  grep -E '^Done|stat::number_of_executed_units' $(FUZZ_BUILD)/$$t.log; \
	done
