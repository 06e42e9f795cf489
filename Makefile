# The two set-up commands: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: run test setup configure build bench fuzz clean

setup:
	@bash scripts/setup

configure: setup
	@if [ ! -f $(BUILD)/build.ninja ]; then cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS); fi

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

run: build
	@bash scripts/run-dev $(BUILD)

bench: configure
	@cmake --build $(BUILD) -j $(JOBS) --target marlune_bench marlune-invoke marlune marlune_bare_field
	@$(BUILD)/bench/marlune_bench
	@python3 bench/window_bench.py $(BUILD)/src/marlune
	@cd web && npm run --silent bench
	@cd web && MARLUNE_INVOKE=$(abspath $(BUILD))/src/marlune-invoke npm run --silent bench:localdb
	@cd web && MARLUNE_INVOKE=$(abspath $(BUILD))/src/marlune-invoke npm run --silent bench:flush
	@cd web && npm run --silent bench:counter
	@bash tests/with-keyring.sh env MARLUNE_BINARY=$(abspath $(BUILD))/src/marlune xvfb-run -a -s "-screen 0 1280x900x24 -noreset" node web/bench/counter-window.mjs
	@bash tests/with-keyring.sh env MARLUNE_BINARY=$(abspath $(BUILD))/src/marlune MARLUNE_BARE_FIELD=$(abspath $(BUILD))/bench/marlune_bare_field node web/bench/sale-window.mjs

# Long fuzzing of every decoder of outside input, instrumented in its own
# build folder; not part of `make test` (which runs a short smoke of each).
FUZZ_BUILD ?= build-fuzz
FUZZ_RUNS ?= 1000000
fuzz: setup
	@if [ ! -f $(FUZZ_BUILD)/build.ninja ]; then cmake -S . -B $(FUZZ_BUILD) -G Ninja -DMARLUNE_FUZZ=ON \
		-DCMAKE_BUILD_TYPE=Fuzz -DCMAKE_C_FLAGS_FUZZ="-O1 -g1" -DCMAKE_CXX_FLAGS_FUZZ="-O1 -g1" $(CMAKE_FLAGS); fi
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target marlune_fuzz
	@ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
		$(FUZZ_BUILD)/fuzz/marlune_fuzz --runs=$(FUZZ_RUNS) --out=$(FUZZ_BUILD)/fuzz $(FUZZ_TARGETS)

clean:
	@rm -rf $(BUILD)
