// Loads like the launch plug-in but exports none of its factories.
extern "C" __attribute__((visibility("default"))) int KolvSomethingElse() { return 1; }
