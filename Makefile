# Two commands do all set-up on a fresh Debian machine:
#   make run   installs what is missing, builds, starts the wallet
#   make test  installs what is missing, builds, runs every test
JOBS ?= $(shell nproc)
BUILD ?= build/test

.PHONY: deps build test run clean

deps:
	@bash scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

run: deps
	cmake -S . -B build/run -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build/run -j $(JOBS)
	@echo "Construido. La ventana de la wallet todavía no existe."

clean:
	rm -rf build
