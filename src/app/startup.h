#pragma once

// The start of `main` before the UI: records the operating system's name in BaseConfig.platform
// and writes the start-up console line. A failing query never stops the start.
void detectPlatform();
