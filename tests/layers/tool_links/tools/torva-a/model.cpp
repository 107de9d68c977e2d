int model() { return 1; }
