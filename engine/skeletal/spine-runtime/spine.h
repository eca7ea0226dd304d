#pragma once

// The spine runtime: skeleton data from the editor's JSON and binary exports and texture atlases,
// posed skeletons with constraints, animations and their playback state, clipping and vertex
// effects.

#include "engine/skeletal/spine-runtime/Animation.h"
#include "engine/skeletal/spine-runtime/AnimationState.h"
#include "engine/skeletal/spine-runtime/Atlas.h"
#include "engine/skeletal/spine-runtime/Attachment.h"
#include "engine/skeletal/spine-runtime/AttachmentLoader.h"
#include "engine/skeletal/spine-runtime/Color.h"
#include "engine/skeletal/spine-runtime/Constraints.h"
#include "engine/skeletal/spine-runtime/Extension.h"
#include "engine/skeletal/spine-runtime/RendererObjectHolder.h"
#include "engine/skeletal/spine-runtime/MathUtil.h"
#include "engine/skeletal/spine-runtime/Skeleton.h"
#include "engine/skeletal/spine-runtime/SkeletonBinary.h"
#include "engine/skeletal/spine-runtime/SkeletonBounds.h"
#include "engine/skeletal/spine-runtime/SkeletonClipping.h"
#include "engine/skeletal/spine-runtime/SkeletonData.h"
#include "engine/skeletal/spine-runtime/SkeletonJson.h"
#include "engine/skeletal/spine-runtime/SpineString.h"
#include "engine/skeletal/spine-runtime/Vector.h"
#include "engine/skeletal/spine-runtime/VertexEffect.h"
