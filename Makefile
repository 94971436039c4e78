# make        build kvar, kvarkey and the tools
# make run    build and start kvar on the bundled sample captures
# make test   build and run every test
# make fuzz   fuzz one input surface with AFL++ (SURFACE=scan, FUZZTIME=600 seconds)
# make fuzz-all  fuzz every surface at once, one core each (FUZZTIME, FUZZCORES)
# make install [PREFIX=/usr/local] [DESTDIR=/staging/root]
#             build, then install the programs and their manual pages
# make deb    build, then the Debian package build/kvar_VERSION_ARCH.deb
BUILD ?= build
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build run test install deb bench clean

all: build

$(BUILD)/Makefile: CMakeLists.txt
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: $(BUILD)/Makefile
	cmake --build $(BUILD) -j $(JOBS)

# The samples are drive S: of the program, so that their names stay short.
run: $(BUILD)/Makefile
	cmake --build $(BUILD) -j $(JOBS) --target kvar kvarkey
	@mkdir -p $(BUILD)/run
	cd $(BUILD)/run && KVAR_DRIVE_S='$(CURDIR)/samples' ../kvar -IIDX \
	    S:\\SAMPLE1.LOG S:\\SAMPLE2.LOG S:\\SAMPLE3.LOG

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 120

install: build
	DESTDIR='$(DESTDIR)' cmake --install $(BUILD) --prefix '$(PREFIX)'

deb: build
	tools/mkdeb $(BUILD)

bench: build
	bench/run $(BUILD)

# The drivers of tests/fuzz built for afl-fuzz in build-afl (GCC's coverage
# calls, AFL++'s run-time object); findings go to build-afl/findings/SURFACE
# (default/crashes, default/hangs, default/queue), and a run already there is
# resumed.  fuzz-all runs every surface at once, each on a core of its own
# while there are FUZZCORES cores for them, sharing those cores beyond that.
# tests/fuzz/stats prints what they did.
SURFACE ?= scan
FUZZTIME ?= 600
FUZZCORES ?= $(JOBS)
AFLBUILD ?= build-afl
.PHONY: fuzz fuzz-all fuzz-build
# A build directory made otherwise (another compiler, no coverage) is made again.
fuzz-build:
	grep -q '^KVAR_FUZZ_AFL:BOOL=ON' $(AFLBUILD)/CMakeCache.txt 2>/dev/null || { \
	  rm -rf $(AFLBUILD)/CMakeCache.txt $(AFLBUILD)/CMakeFiles; \
	  cmake -S . -B $(AFLBUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++ \
	    -DKVAR_FUZZ_AFL=ON -DKVAR_WERROR=OFF >/dev/null; }

fuzz: fuzz-build
	cmake --build $(AFLBUILD) -j $(JOBS) --target fuzz_$(SURFACE)
	tests/fuzz/campaign $(AFLBUILD) $(FUZZTIME) 1 $(SURFACE)

fuzz-all: fuzz-build
	cmake --build $(AFLBUILD) -j $(JOBS) --target fuzzers
	tests/fuzz/campaign $(AFLBUILD) $(FUZZTIME) $(FUZZCORES)

clean:
	rm -rf $(BUILD)
