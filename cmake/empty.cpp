// Placeholder translation unit for a source folder that has no sources yet.
