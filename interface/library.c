/* The shared library is the core linked whole; this unit only gives it a source. */
