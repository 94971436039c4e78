# make        build kvar, kvarkey and the tools
# make run    build and start kvar on the bundled sample captures
# make test   build and run every test
# make install [PREFIX=/usr/local] [DESTDIR=/staging/root]
#             build, then install the programs and their manual pages
BUILD ?= build
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build run test install bench clean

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

bench: build
	bench/run $(BUILD)

clean:
	rm -rf $(BUILD)
