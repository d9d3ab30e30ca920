# Two commands do all set-up on a fresh Debian machine:
#   make run   installs what is missing, builds, starts the wallet
#   make test  installs what is missing, builds, runs every test
JOBS ?= $(shell nproc)
BUILD ?= build/test
# ccache, when the machine has it, makes rebuilds after a small change quick.
LAUNCHER := $(if $(shell command -v ccache 2>/dev/null),-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

.PHONY: deps build test run clean bench fuzz test-sanitize package

deps:
	@bash scripts/install-deps.sh

# The test build packs its own .debs and runs lintian on them; `make run` and
# the sanitizer, bench and fuzz builds pack nothing.
build test package: export WITH_PACKAGING = 1

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(LAUNCHER)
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

# make bench: the benchmarks in a Release build of their own, against floors
# measured in the same run. The table goes to the console, the figures to
# build/bench/results.json and each target's ratio to build/bench/ratios.json.
BENCH_FLAGS ?= --benchmark_repetitions=3 --benchmark_display_aggregates_only=true
bench: deps
	cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DWALLET_BENCH=ON -DWALLET_GUI=OFF -DWALLET_TESTS=OFF
	cmake --build build/bench -j $(JOBS) --target wallet_bench
	build/bench/bench/wallet_bench --benchmark_out=build/bench/results.json --benchmark_out_format=json $(BENCH_FLAGS)

# make fuzz: each libFuzzer target (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) for FUZZ_TIME seconds, from the seeds in
# fuzz/corpus/. Crashing inputs land in build/fuzz/artifacts/.
FUZZ_TIME ?= 60
FUZZ_TARGETS ?= address_fuzz mnemonic_fuzz wallet_file_fuzz sync_answer_fuzz chain_tx_fuzz backend_request_fuzz payment_link_fuzz label_file_fuzz
fuzz:
	@WITH_FUZZ=1 bash scripts/install-deps.sh
	cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DWALLET_FUZZ=ON -DWALLET_GUI=OFF -DWALLET_TESTS=OFF -DWALLET_SANITIZE=fuzzer-no-link,address,undefined
	cmake --build build/fuzz -j $(JOBS) --target $(FUZZ_TARGETS)
	bash fuzz/run.sh build/fuzz $(FUZZ_TIME) $(FUZZ_TARGETS)

# make test-sanitize: the whole suite under AddressSanitizer and
# UndefinedBehaviorSanitizer (build/asan), then the threaded tests under
# ThreadSanitizer (build/tsan): concurrent derivation and the window's
# background tasks. Any report fails the run: every sanitizer error stops its
# process (-fno-sanitize-recover=all, halt_on_error), and every process,
# including the programs the tests start, writes its reports to
# build/<asan|tsan>/sanitizer-reports/, which must stay empty.
TSAN_TESTS ?= Account.ConcurrentDerivation|ShellTest|ClosingTest|WalletScreenTest|LockTest|SendFlowTest|SendBeforeRefreshTest|PaymentRoadTest
# The programs that hold those tests: only they are built under ThreadSanitizer.
TSAN_TARGETS ?= wallet_core_keys_test wallet_gui_shell_test wallet_gui_wallet_screen_test wallet_gui_send_flow_test wallet_gui_payment_road_test
test-sanitize: deps
	cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWALLET_SANITIZE=address,undefined $(LAUNCHER)
	cmake --build build/asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:log_path=$(CURDIR)/build/asan/sanitizer-reports/asan \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  bash tests/sanitizers/ctest.sh build/asan -j $(JOBS)
	cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWALLET_SANITIZE=thread $(LAUNCHER)
	cmake --build build/tsan -j $(JOBS) --target $(TSAN_TARGETS)
	TSAN_OPTIONS="halt_on_error=1 suppressions=$(CURDIR)/tests/sanitizers/tsan.supp log_path=$(CURDIR)/build/tsan/sanitizer-reports/tsan" \
	  bash tests/sanitizers/ctest.sh build/tsan -j $(JOBS) -R '$(TSAN_TESTS)'

# make package: two .debs in build/package/ from one Release build with the
# production service roots, installed under /usr: torvale-wallet (the window)
# and torvale-wallet-backend (the server and its systemd unit). Each one's
# dependencies are read from the libraries its program links. lintian then
# judges both: any error or warning fails (see the README's "Installing").
package: deps
	cmake -S . -B build/package -DCMAKE_BUILD_TYPE=Release -DWALLET_TESTS=OFF
	rm -f build/package/*.deb
	umask 022 && cmake --build build/package -j $(JOBS) --target package
	bash scripts/check-packages.sh build/package
	@ls -1 build/package/*.deb

clean:
	rm -rf build
