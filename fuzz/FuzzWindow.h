#pragma once

#include "FuzzSupport.h"
#include "platform/dioapi/DioLibrary.h"
#include "support/ChunkDevice.h"
#include "support/LocalHostLookup.h"
#include "support/RecordingNetDio.h"
#include "support/ScriptedTicks.h"
#include "window/frmPerf.h"

#include <memory>

// The window with a scripted clock, on in-memory lines, made once.
struct FuzzWindow {
    ScriptedTicks ticks;
    FuzzNotifier notifier;
    RecordingNetDio netdio;
    DioLibrary dio;
    LocalHostLookup hostLookup;
    ChunkDevice line;
    std::unique_ptr<frmPerf> window;

    FuzzWindow() {
        FuzzApplication();
        window = std::make_unique<frmPerf>(FormServices{ticks, notifier, netdio, dio, hostLookup});
    }
};

// Made before the first input, so that what the toolkit sets up once is not
// taken for a leak of an input.
inline FuzzWindow& TheFuzzWindow() {
    static FuzzWindow instance;
    return instance;
}
