// Entries of the image model that later capabilities build.
