#pragma once

// Script classes of the downloader and of hot update, in the namespace object `jsb`:
//
//   jsb.Downloader          file downloads: createDownloadFileTask(url, storagePath[, identifier]),
//                           setOnTaskProgress, setOnFileTaskSuccess, setOnTaskError. The object
//                           stays alive while any of its tasks is unfinished.
//   jsb.AssetsManager       the assets manager (native AssetsManagerEx)
//   jsb.Manifest            a hot-update manifest
//   jsb.EventAssetsManager  the event handed to the assets manager's event callback
//
// Callbacks set from scripts hold neither the function nor the object they were set on: the
// object keeps the function (a native reference), and once the object is collected a callback
// still delivered runs without `this`.

#include "engine/scripting/jswrapper/v8/SeApi.h"

// Row 6: the Downloader class.
bool register_all_network(se::Object* global);
// Row 7: its hand-written methods (task creation and the three callback setters).
bool register_all_network_manual(se::Object* global);
// Row 9: EventAssetsManager, Manifest and AssetsManager.
bool register_all_extension(se::Object* global);

extern se::Class* jsb_network_Downloader_class;
extern se::Object* jsb_network_Downloader_proto;
extern se::Class* jsb_extension_AssetsManager_class;
extern se::Object* jsb_extension_AssetsManager_proto;
extern se::Class* jsb_extension_Manifest_class;
extern se::Object* jsb_extension_Manifest_proto;
extern se::Class* jsb_extension_EventAssetsManager_class;
extern se::Object* jsb_extension_EventAssetsManager_proto;
