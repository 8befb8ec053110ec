// Placeholder so the library has a source until the first platform file lands.
