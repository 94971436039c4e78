# make        build kvar, kvarkey and the tools
# make run    build and start kvar on the bundled sample captures
# make test   build and run every test
# make fuzz   fuzz one input surface with AFL++ (SURFACE=scan, FUZZTIME=600 seconds)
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

# The drivers of tests/fuzz built with afl-g++ in build-afl; findings go to
# build-afl/findings/SURFACE (crashes/, hangs/, queue/).  A run already there
# is resumed.
SURFACE ?= scan
FUZZTIME ?= 600
AFLBUILD ?= build-afl
fuzz:
	test -f $(AFLBUILD)/Makefile || cmake -S . -B $(AFLBUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCMAKE_CXX_COMPILER=afl-g++ -DKVAR_WERROR=OFF
	cmake --build $(AFLBUILD) -j $(JOBS) --target fuzz_$(SURFACE)
	mkdir -p $(AFLBUILD)/findings
	AFL_SKIP_CPUFREQ=1 AFL_NO_UI=1 AFL_AUTORESUME=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 afl-fuzz -V $(FUZZTIME) -t 2000 \
	    -i tests/fuzz/corpus/$(SURFACE) -o $(AFLBUILD)/findings/$(SURFACE) \
	    -- $(AFLBUILD)/fuzz_$(SURFACE) @@

clean:
	rm -rf $(BUILD)
