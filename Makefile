# The two set-up commands of a fresh machine: `make run` and `make test`.
# Both install what is missing first (scripts/install-deps), so nothing is done by hand.
SHELL := /bin/bash
JOBS ?= $(shell nproc)

.PHONY: all deps frontend build build-asan test test-cpp test-asan test-frontend test-e2e run bench clean

all: build

deps:
	@scripts/install-deps

# The page is built first: the program embeds its output.
frontend: deps
	@if [ -f frontend/package.json ]; then cd frontend && npm run --silent build; fi

build: frontend
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS)

build-asan: deps frontend
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)

test-cpp: build
	ctest --preset default -j $(JOBS)

test-asan: build-asan
	ctest --preset asan -j $(JOBS)

test-frontend: frontend
	@if [ -f frontend/package.json ]; then cd frontend && npm run --silent check && npm test --silent; fi

test-e2e: build
	@if [ -x scripts/e2e ]; then scripts/e2e; fi

test: test-cpp test-asan test-frontend test-e2e

run: build
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "make run: no display to open the window on. Without a desktop, use: xvfb-run -a make run" >&2; \
	  exit 1; \
	fi
	./build/kalvex

bench: build
	@if [ -x scripts/bench ]; then scripts/bench; fi

clean:
	rm -rf build build-asan build-tsan
