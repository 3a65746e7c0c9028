# The two commands: `make run` sets up and starts Lorewell, `make test` sets up and runs every test.
JOBS ?= $(shell nproc)
RELEASE_DIR := build/release
TEST_DIR := build/asan
BENCH_DIR := build/bench
# `make install`: a user install unless told otherwise; DESTDIR stages it elsewhere.
PREFIX ?= $(HOME)/.local
DESTDIR ?=

.PHONY: run test test-one lint bench bootstrap build test-build package install clean

bootstrap:
	@scripts/bootstrap

build: bootstrap
	@cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DLOREWELL_TESTS=OFF >/dev/null
	@cmake --build $(RELEASE_DIR) -j $(JOBS)

run: build
	$(RELEASE_DIR)/lorewell $(ARGS)

# The Debian package from the Release build, into build/.
package: build
	@scripts/package $(RELEASE_DIR) build

install: build
	@scripts/install-files $(RELEASE_DIR) "$(DESTDIR)" "$(PREFIX)"
	@if [ -z "$(DESTDIR)" ]; then \
	  update-desktop-database -q "$(PREFIX)/share/applications" 2>/dev/null || true; \
	  gtk-update-icon-cache -q -t "$(PREFIX)/share/icons/hicolor" 2>/dev/null || true; \
	  echo "Lorewell is installed: $(PREFIX)/bin/lorewell"; \
	fi

# The sanitizer build keeps line tables only (-g1): the reports still name files and lines, and
# the build costs about a fifth less. A debugger session wants -g: configure a folder of its own.
test-build: bootstrap
	@cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLOREWELL_SANITIZE=ON \
	  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" >/dev/null
	@cmake --build $(TEST_DIR) -j $(JOBS)

# The lint also fails on C++ code that `scripts/format` would change (FORMAT_CHECK=0 skips it).
FORMAT_CHECK ?= 1

lint: bootstrap
	cd frontend && npm run lint --silent
	@if [ "$(FORMAT_CHECK)" = 1 ]; then scripts/format --check; fi

test: test-build lint
	ctest --test-dir $(TEST_DIR) -j $(JOBS) --output-on-failure --timeout 300
	cd frontend && npm test --silent
	cd tests/e2e && LOREWELL_BIN=$(CURDIR)/$(TEST_DIR)/lorewell npm test --silent

# One test file: make test-one T=tests/shell/router_test.cpp (or a ctest regex, a Vitest file
# such as frontend/src/App.test.tsx, a browser test such as tests/e2e/tasks.test.mjs).
test-one: bootstrap
	@case '$(T)' in *.test.ts | *.test.tsx) ;; *) $(MAKE) --no-print-directory test-build JOBS=$(JOBS) ;; esac
	@scripts/test-one '$(T)'

bench: bootstrap
	@cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DLOREWELL_TESTS=OFF -DLOREWELL_BENCH=ON >/dev/null
	@cmake --build $(BENCH_DIR) -j $(JOBS)
	$(BENCH_DIR)/lorewell_bench $(BENCH_ARGS)
	cd tests/e2e && LOREWELL_BIN=$(CURDIR)/$(BENCH_DIR)/lorewell node bench.mjs $(PAGE_BENCH_ARGS)
	cd tests/e2e && LOREWELL_BIN=$(CURDIR)/$(BENCH_DIR)/lorewell node bench-pages.mjs $(PAGES_BENCH_ARGS)
	cd tests/e2e && LOREWELL_BIN=$(CURDIR)/$(BENCH_DIR)/lorewell node bench-editor.mjs $(EDITOR_BENCH_ARGS)
	cd tests/e2e && LOREWELL_BIN=$(CURDIR)/$(BENCH_DIR)/lorewell node bench-ai.mjs $(AI_BENCH_ARGS)
	cd tests/e2e && LOREWELL_BIN=$(CURDIR)/$(BENCH_DIR)/lorewell node bench-native.mjs $(NATIVE_BENCH_ARGS)

clean:
	rm -rf build
