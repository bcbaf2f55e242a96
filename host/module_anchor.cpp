// A module is its internal library whole; this file only gives the shared
// library target a source of its own.
