#pragma once

// The manifest of what is installed, kept beside the account file: what the next
// update compares the offered manifest with, and what a repair checks the files by.

#include "update/ManifestFormat.h"

#include <QString>

// "./Config/LumoraZave.manifest.json": the account file's folder under the current folder.
QString installedManifestPath();

// Writes the manifest in one atomic step (a crash leaves the old file or the new one,
// never a mix), creating the folder when needed. False with the reason when it could
// not be written; the previous file is then left as it was.
bool saveInstalledManifest(const PackageManifest &manifest, QString *error,
                           const QString &path = installedManifestPath());

// Reads and checks it as a manifest from the network is checked. False (with the
// reason) when there is none or it is unreadable or unsound: then only a full download
// is possible.
bool loadInstalledManifest(PackageManifest *manifest, QString *error, const QString &path = installedManifestPath());
