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

# make run: the wallet against local stand-ins of its services on loopback,
# in a build dir of its own (the default build keeps the production roots).
CHAIN_PORT ?= 18380
BACKEND_PORT ?= 18381
run: deps
	cmake -S . -B build/run -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWALLET_TESTS=OFF \
	  -DWALLET_ESPLORA=http://127.0.0.1:$(CHAIN_PORT)/api \
	  -DWALLET_API=http://127.0.0.1:$(BACKEND_PORT)/wallet/api/
	cmake --build build/run -j $(JOBS)
	@bash scripts/run-local.sh build/run $(CHAIN_PORT) $(BACKEND_PORT)

clean:
	rm -rf build
