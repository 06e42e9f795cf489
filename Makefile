# The two set-up commands: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: run test setup configure build bench clean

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
	@cmake --build $(BUILD) -j $(JOBS) --target marlune_bench marlune-invoke marlune
	@$(BUILD)/bench/marlune_bench
	@python3 bench/window_bench.py $(BUILD)/src/marlune
	@cd web && npm run --silent bench
	@cd web && MARLUNE_INVOKE=$(abspath $(BUILD))/src/marlune-invoke npm run --silent bench:localdb
	@cd web && npm run --silent bench:counter

clean:
	@rm -rf $(BUILD)
