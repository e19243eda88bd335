# The two everyday commands: `make run` starts the virtual phone with the
# default profile, `make test` runs every unit test and scenario.
# `make arm` cross-builds for the phone, runs the unit tests under qemu-arm
# and every scenario with the ARM program on the virtual phone;
# `make sanitize` runs the tests in the sanitizer build; `make bench` runs the
# benchmarks; `make soak` runs every soak in build/soak in turn (each prints
# its figures; long: the viewer's takes 30 minutes, the automatic run's kill
# soak some minutes); `make fuzz` runs every libFuzzer target for FUZZ_RUNS
# executions; `make faults` walks every fault profile through every screen
# (ctest label fault-matrix, one phone per profile, in parallel).

JOBS ?= $(shell nproc)
PROFILE ?= default

.PHONY: all bootstrap configure build run test faults arm sanitize bench soak fuzz clean

all: build

bootstrap:
	@scripts/bootstrap

configure: bootstrap
	@cmake --preset default >/dev/null

build: configure
	@cmake --build --preset default -j $(JOBS)

run: build
	build/bin/vphone run --profile $(PROFILE)

# Scenarios mostly wait (on the program, on the time-outs they test), so
# SCENARIO_JOBS of them run beside the JOBS other tests: ctest hands out
# the resource "cpu" (JOBS slots) to unit, fuzz and browser tests and
# "phone" (SCENARIO_JOBS slots) to scenarios. Unless SCENARIO_JOBS is
# given, `make test` runs at least 12 scenarios at once (as many as JOBS
# above 12). On two cores (taskset -c 0,1 make test JOBS=2) the suite took
# 297 s of tests at 12 at once, every test passing the first time, and
# 411 s at 8 at once: the run is bounded by the phone tests' time over the
# scenarios at once, and the cores are not full (115 % of two at 12).
# `make faults` (walks only, heavier than a scenario) keeps JOBS at once.
ifeq ($(origin SCENARIO_JOBS),undefined)
SCENARIO_JOBS := $(JOBS)
TEST_SCENARIO_JOBS := $(shell j=$(JOBS); echo $$(( j > 12 ? j : 12 )))
else
TEST_SCENARIO_JOBS := $(SCENARIO_JOBS)
endif
# A test that fails runs once more before it counts as failed: a scenario
# judges a live phone against its time-outs, and a machine loaded by
# others can make one miss. Both runs are printed; a fault fails twice.
TEST_TRIES ?= 2

test: build
	@printf '{"version":{"major":1,"minor":0},"local":[{"cpu":[{"id":"0","slots":%d}],"phone":[{"id":"0","slots":%d}]}]}\n' \
	  $(JOBS) $(TEST_SCENARIO_JOBS) > build/test-resources.json
	cd build && ctest --output-on-failure -j$$(( $(JOBS) + $(TEST_SCENARIO_JOBS) )) --resource-spec-file test-resources.json \
	  -LE 'arm-scenario|fault-matrix-only' --repeat until-pass:$(TEST_TRIES)

faults: build
	@printf '{"version":{"major":1,"minor":0},"local":[{"cpu":[{"id":"0","slots":%d}],"phone":[{"id":"0","slots":%d}]}]}\n' \
	  $(JOBS) $(SCENARIO_JOBS) > build/test-resources.json
	cd build && ctest --output-on-failure -j$(SCENARIO_JOBS) --resource-spec-file test-resources.json -L fault-matrix

arm: build
	cmake --preset arm >/dev/null
	cmake --build --preset arm -j $(JOBS)
	cd build-arm && ctest --output-on-failure -j$(JOBS) -L unit
	cd build && ctest --output-on-failure -j$(JOBS) -L arm-scenario

# The sanitizer build runs the suite `make test` runs, each test once (the
# ARM scenarios need an ARM build, which this tree has not). The fault
# matrix's other walks are `make faults`'; they take about an hour here at
# -j8: SANITIZE_EXCLUDE=arm-scenario walks them as well.
SANITIZE_EXCLUDE ?= arm-scenario|fault-matrix-only
sanitize: bootstrap
	cmake --preset sanitize >/dev/null
	cmake --build --preset sanitize -j $(JOBS)
	cd build-sanitize && ctest --output-on-failure -j$(JOBS) -LE '$(SANITIZE_EXCLUDE)'

bench: build
	@for b in build/bench/*; do [ -x "$$b" ] && "$$b"; done; true

soak: build
	@status=0; for s in build/soak/*; do [ -x "$$s" ] || continue; echo "== $$s"; "$$s" || status=1; done; exit $$status

FUZZ_RUNS ?= 1000000
fuzz: bootstrap
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS) --target $$(awk '{print $$1}' build-fuzz/fuzz/targets.txt)
	tools/fuzz/run_all.sh build-fuzz $(FUZZ_RUNS)

clean:
	rm -rf build build-sanitize build-arm build-fuzz
