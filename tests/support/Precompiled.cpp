// The source the suites' precompiled headers are built with; it holds nothing of its own.
