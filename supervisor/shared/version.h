// The firmware's version text: the version part of the banner and of the
// status bar.
#pragma once

#define TARVIK_VERSION_TEXT "0.1.0"
