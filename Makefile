# skerrow: the two commands of the README, and their parts.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc 2>/dev/null || sysctl -n hw.ncpu 2>/dev/null || echo 2)

# The compiler cache is shared between clones of the project: paths inside
# the source tree are made relative, the build directory is left out of the
# hash (debug information otherwise ties an object to its clone), and the
# cache lives in the home directory.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
export CCACHE_DIR ?= $(HOME)/.cache/ccache

.PHONY: all deps configure build test unit integration lint asan tsan demo bench clean

all: build

deps:
	scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DSKERROW_WERROR=ON

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) -L 'unit|integration'

unit: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) -L unit

integration: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) -L integration

# The house conventions: every tracked C++ file formatted as .clang-format
# says, and clang-tidy's checks (.clang-tidy) clean over src/ and tools/.
lint: configure
	scripts/check-format
	JOBS=$(JOBS) scripts/check-tidy $(BUILD_DIR)

# The unit tests under AddressSanitizer and UndefinedBehaviorSanitizer.
asan: deps
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSKERROW_WERROR=ON \
		-DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer" \
		-DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ctest --output-on-failure -j $(JOBS) -L unit

# The engine's and the listener's tests under ThreadSanitizer, in a build of
# their own; only those test programs (and the binaries the listener's tests
# start) are built. Not part of make test: slow. (-Wno-tsan: GCC warns that
# the sanitizer does not see the fences Boost.Asio uses.)
TSAN_TESTS := tests/quern/runner/quern_runner_test tests/listener/listener_test
tsan: deps
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSKERROW_WERROR=ON \
		-DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan" \
		-DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread"
	cmake --build build-tsan -j $(JOBS) --target $(notdir $(TSAN_TESTS))
	for test in $(TSAN_TESTS); do \
		TSAN_OPTIONS="second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan-suppressions.txt" \
			build-tsan/$$test || exit 1; \
	done

demo: build
	scripts/demo $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) build-asan build-tsan
