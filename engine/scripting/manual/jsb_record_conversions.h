#pragma once

// Conversions of engine records that scripts describe as plain objects or typed arrays:
// the texture creation and update options, one whole texture level and one texture
// region. They follow the convention of jsb_conversions.h: bool result, output
// pointer, a top-level value of the wrong kind reported on standard error.
//
// Image data taken from script typed arrays is a pointer into the script's buffer, not
// a copy: it is valid only for the duration of the bound call that converted it.

#include "engine/gfx/Texture.h"
#include "engine/scripting/jswrapper/v8/SeApi.h"

// An object with the keys "images", "genMipmaps", "width", "height",
// "glInternalFormat", "glFormat", "glType", "anisotropy", "minFilter", "magFilter",
// "mipFilter", "wrapS", "wrapT", "flipY", "premultiplyAlpha" and "compressed". Absent
// keys leave the record's values; a value that does not convert gives 0 or false.
bool seval_to_TextureOptions(const se::Value& v, engine::renderer::Texture::Options* out);

// An object with the keys "image" (a typed array), "width", "level", "height", "flipY"
// and "premultiplyAlpha".
bool seval_to_TextureImageOption(const se::Value& v, engine::renderer::Texture::ImageOption* out);

// One typed array: a 32-byte header of eight little-endian 32-bit words (x, y, width,
// height, level, flipY, premultiplyAlpha, image byte length) followed by the image
// bytes. Refused, with a report, unless the value is a typed array that holds the whole
// header and the image length it declares.
bool seval_to_TextureSubImageOption(const se::Value& v, engine::renderer::Texture::SubImageOption* out);

// ---------------------------------------------------------------------------------------
// Effect records: what scripts build effects from. Techniques and passes are made
// autoreleased and retained by the lists that receive them.

#include "engine/foundation/RefVector.h"
#include "engine/renderer/Effect.h"
#include "engine/renderer/Pass.h"
#include "engine/renderer/ProgramLib.h"
#include "engine/renderer/Technique.h"

// An array of technique records; elements that are not objects are skipped. The first
// technique that fails fails the whole record ("Effect Technique Create Failed!").
bool seval_to_EffectAsset(const se::Value& v, engine::RefVector<engine::renderer::Technique*>* out);
// {"_name", "_passes"}: false, without a report, when "_passes" is not an object.
bool seval_to_EffectTechnique(const se::Value& v, engine::renderer::Technique** out);
// An array of pass records, each made into a pass with every render-state word set (a key
// the record lacks takes the pass's default) and its stencil test on.
bool seval_to_EffectPass(const se::Value& v, engine::RefVector<engine::renderer::Pass*>* out);
// Property name to property record; undefined and null give an empty table.
bool seval_to_EffectProperty(const se::Value& v, engine::renderer::Pass::Properties* out);
// {"name", "type", "size", "value"}, or a texture object. A Number fills the first
// element (the others are 0); typed arrays and ArrayBuffers give their bytes.
bool seval_to_TechniqueParameter(const se::Value& v, engine::renderer::Technique::Parameter* out);
// Sets the named property of the selected passes from a script value, by the type the
// pass already has for it; `directly` makes vector values direct parameters on the
// script's typed array.
bool seval_to_Effect_setProperty(const std::string& name, const se::Value& value, engine::renderer::EffectBase* effect,
                                 int passIdx, bool directly);
// {"id", "name", "vert", "frag", "defines"}.
bool seval_to_ProgramLib_Template(const se::Value& v, engine::renderer::ProgramLib::Template* out);
// An array of templates; elements that fail are left out.
bool seval_to_std_vector_ProgramLib_Template(const se::Value& v, std::vector<engine::renderer::ProgramLib::Template>* out);

// ---------------------------------------------------------------------------------------
// Download records: the settings a script gives a downloader, and the task and manifest
// asset records native code hands back.

#include "engine/assets-manager/Manifest.h"
#include "engine/network/Downloader.h"

// {"countOfMaxProcessingTasks", "timeoutInSeconds" (numbers), "tempFileNameSuffix" (a
// string)}, all required: a missing or mistyped one gives zero counts, an empty suffix and
// false.
bool seval_to_DownloaderHints(const se::Value& v, engine::network::DownloaderHints* out);
// A new object {identifier, requestURL, storagePath}.
bool DownloadTask_to_seval(const engine::network::DownloadTask& v, se::Value* out);
// A new object {md5, path, compressed, size, downloadState}.
bool ManifestAsset_to_seval(const engine::extension::ManifestAsset& v, se::Value* out);

// The records as arguments of one-line bindings.
#include "engine/scripting/manual/jsb_binding.h"

JSB_CONVERTER_FROM(engine::renderer::Texture::Options, seval_to_TextureOptions)
JSB_CONVERTER_FROM(engine::renderer::Texture::ImageOption, seval_to_TextureImageOption)
JSB_CONVERTER_FROM(engine::renderer::Texture::SubImageOption, seval_to_TextureSubImageOption)
