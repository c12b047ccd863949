#pragma once

struct AppContext;

// The start of `main` before the UI: records the operating system's name in the context's
// BaseConfig and writes the start-up console line. A failing query never stops the start.
void detectPlatform(AppContext& context);
