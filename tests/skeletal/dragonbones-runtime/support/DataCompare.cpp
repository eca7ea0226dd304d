/*
 * Compares two parsed skeleton data sets field by field and returns a readable list of their
 * differences, or an empty string when none are found. Diff carries the running report. Each
 * helper records a mismatch through note, which prefixes the current `where` label and keeps only
 * the first twelve lines. compareData walks the top-level arrays first, then each armature of `a`
 * (bones, slots, constraints, skins and displays, animations and their timelines), looking up the
 * counterpart in `b` by name. Entries present only in `b` show up only through the count checks.
 */
#include "tests/skeletal/dragonbones-runtime/support/DataCompare.h"

#include <cmath>
#include <sstream>

namespace dbtest {

using namespace dragonBones;

namespace {

// Accumulates mismatches; the helpers never stop early, so one call can record many differences.
class Diff {
public:
    std::ostringstream out;
    // Total mismatches seen, including those beyond the twelve written to `out`, so compareData
    // can report how many were dropped.
    int count = 0;
    // Label put before every noted line; compareData reassigns it as it moves between data,
    // armature and animation scopes.
    std::string where;

    // Pre-increment means the 1st through 12th mismatches are written and later ones are only
    // counted.
    void note(const std::string& what) {
        if (++count <= 12) out << where << ": " << what << "\n";
    }
    void eq(const std::string& what, const std::string& a, const std::string& b) {
        if (a != b) note(what + " \"" + a + "\" vs \"" + b + "\"");
    }
    template <class T>
    void eqv(const std::string& what, const T& a, const T& b) {
        if (!(a == b)) {
            std::ostringstream s;
            s << what << " " << a << " vs " << b;
            note(s.str());
        }
    }
    // Relative tolerance once |a| exceeds 1, absolute below that: a = 1000 allows a gap of 0.2, a
    // = 0.5 allows 2e-4. The scale comes from `a` only, so near(x, y) and near(y, x) can disagree.
    void near(const std::string& what, float a, float b, float tolerance = 2e-4f) {
        if (std::fabs(a - b) > tolerance * std::fmax(1.0f, std::fabs(a))) {
            std::ostringstream s;
            s << what << " " << a << " vs " << b;
            note(s.str());
        }
    }
    // A size mismatch is reported once, then only the common prefix is compared element by
    // element, so a short vector does not also produce one line per missing element.
    void floats(const std::string& what, const std::vector<float>& a, const std::vector<float>& b) {
        eqv(what + " count", a.size(), b.size());
        for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) near(what + "[" + std::to_string(i) + "]", a[i], b[i]);
    }
    template <class T>
    void ints(const std::string& what, const std::vector<T>& a, const std::vector<T>& b) {
        eqv(what + " count", a.size(), b.size());
        for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) eqv(what + "[" + std::to_string(i) + "]", a[i], b[i]);
    }
    void transform(const std::string& what, const Transform& a, const Transform& b) {
        near(what + ".x", a.x, b.x);
        near(what + ".y", a.y, b.y);
        near(what + ".rotation", a.rotation, b.rotation);
        near(what + ".skew", a.skew, b.skew);
        near(what + ".scaleX", a.scaleX, b.scaleX);
        near(what + ".scaleY", a.scaleY, b.scaleY);
    }
    // When either side is null, only presence is compared; two nulls give true vs true and record
    // nothing.
    void userData(const std::string& what, const UserData* a, const UserData* b) {
        if (!a || !b) {
            eqv(what + " present", a != nullptr, b != nullptr);
            return;
        }
        ints(what + ".ints", a->ints, b->ints);
        floats(what + ".floats", a->floats, b->floats);
        eqv(what + ".strings count", a->strings.size(), b->strings.size());
        // Every string mismatch gets the same label without its index, unlike ints and floats.
        for (std::size_t i = 0; i < a->strings.size() && i < b->strings.size(); ++i) eq(what + ".string", a->strings[i], b->strings[i]);
    }
    // Bone and slot references are compared by name, with a null reference standing in as the
    // empty string.
    void action(const std::string& what, const ActionData* a, const ActionData* b) {
        eqv(what + " type", static_cast<int>(a->type), static_cast<int>(b->type));
        eq(what + " name", a->name, b->name);
        eq(what + " bone", a->bone ? a->bone->name : "", b->bone ? b->bone->name : "");
        eq(what + " slot", a->slot ? a->slot->name : "", b->slot ? b->slot->name : "");
        userData(what + " data", a->data, b->data);
    }
    void actions(const std::string& what, const std::vector<ActionData*>& a, const std::vector<ActionData*>& b) {
        eqv(what + " count", a.size(), b.size());
        for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) action(what + "[" + std::to_string(i) + "]", a[i], b[i]);
    }
    // da and db are the owning data sets, needed because a timeline's frame-index table lives in
    // the shared frameIndices array at frameIndicesOffset.
    void timeline(const std::string& what, const TimelineData& a, const TimelineData& b, const DragonBonesData& da,
                  const DragonBonesData& db) {
        eqv(what + " type", static_cast<int>(a.type), static_cast<int>(b.type));
        near(what + " scale", a.scale, b.scale);
        near(what + " offset", a.offset, b.offset);
        eqv(what + " values per key", a.valueCount, b.valueCount);
        eq(what + " target", a.target, b.target);
        eq(what + " display", a.display ? a.display->name : "", b.display ? b.display->name : "");
        // Keys are compared pairwise by index, so one inserted key shifts every later comparison.
        eqv(what + " keys", a.frames.size(), b.frames.size());
        for (std::size_t i = 0; i < a.frames.size() && i < b.frames.size(); ++i) {
            const KeyFrame& ka = a.frames[i];
            const KeyFrame& kb = b.frames[i];
            const std::string key = what + " key " + std::to_string(i);
            eqv(key + " position", ka.position, kb.position);
            eqv(key + " duration", ka.duration, kb.duration);
            // A key of no duration tweens toward nothing: editors write its tween either way.
            if (ka.duration > 0 || kb.duration > 0) {
                eqv(key + " tween", static_cast<int>(ka.tweenType), static_cast<int>(kb.tweenType));
                near(key + " easing", ka.easing, kb.easing);
                eqv(key + " curve samples", ka.curveCount, kb.curveCount);
                // Curve samples are read from each timeline's own curves array, starting at the
                // key's curveOffset.
                for (uint32_t s = 0; s < ka.curveCount && s < kb.curveCount; ++s) {
                    near(key + " curve", a.curves[ka.curveOffset + s], b.curves[kb.curveOffset + s]);
                }
            }
            eqv(key + " value count", ka.valueCount, kb.valueCount);
            // Which value array to read is chosen from a's type only: display-index and z-order
            // timelines store ints, all other types store floats.
            const bool intValues = a.type == TimelineType::SlotDisplay || a.type == TimelineType::ZOrder;
            for (uint32_t v = 0; v < ka.valueCount && v < kb.valueCount; ++v) {
                if (intValues) {
                    eqv(key + " value", a.ints[ka.valueOffset + v], b.ints[kb.valueOffset + v]);
                } else {
                    near(key + " value", a.floats[ka.valueOffset + v], b.floats[kb.valueOffset + v]);
                }
            }
            eqv(key + " actions", ka.actionCount, kb.actionCount);
            for (uint32_t v = 0; v < ka.actionCount && v < kb.actionCount; ++v) {
                // Key actions are compared as the integers stored in ints, not as the actions they
                // refer to.
                eqv(key + " action", a.ints[ka.actionOffset + v], b.ints[kb.actionOffset + v]);
            }
        }
        // The same key at every frame.
        const std::size_t frames = a.frames.empty() ? 0 : a.frames.back().position + a.frames.back().duration + 1;
        // The table length runs one past the end of the last key. For example, a last key at
        // position 10 with duration 5 gives 16 entries, frames 0 to 15.
        for (std::size_t f = 0; f < frames; ++f) {
            eqv(what + " key at frame " + std::to_string(f), da.frameIndices[a.frameIndicesOffset + f],
                db.frameIndices[b.frameIndicesOffset + f]);
        }
    }
    // Timelines are grouped by target name. A target missing from b is noted and skipped; one only
    // in b shows up only in the target count.
    void timelines(const std::string& what, const std::map<std::string, std::vector<TimelineData*>>& a,
                   const std::map<std::string, std::vector<TimelineData*>>& b, const DragonBonesData& da,
                   const DragonBonesData& db) {
        eqv(what + " targets", a.size(), b.size());
        for (const auto& entry : a) {
            const auto other = b.find(entry.first);
            if (other == b.end()) {
                note(what + " " + entry.first + " missing");
                continue;
            }
            eqv(what + " " + entry.first + " count", entry.second.size(), other->second.size());
            for (std::size_t i = 0; i < entry.second.size() && i < other->second.size(); ++i) {
                // Every timeline of a target gets the same label, so its index in the list is not
                // shown in the report.
                timeline(what + " " + entry.first, *entry.second[i], *other->second[i], da, db);
            }
        }
    }
    // Fields common to all display types are compared first. The type-specific part runs only when
    // both types agree, because it casts both pointers to the same subclass.
    void display(const std::string& what, const DisplayData* a, const DisplayData* b) {
        if (!a || !b) {
            eqv(what + " present", a != nullptr, b != nullptr);
            return;
        }
        eqv(what + " type", static_cast<int>(a->type), static_cast<int>(b->type));
        eq(what + " name", a->name, b->name);
        eq(what + " path", a->path, b->path);
        transform(what + " transform", a->transform, b->transform);
        // With differing types, the type mismatch has already been noted above, and casting b as
        // a's type would misread it.
        if (a->type != b->type) return;
        switch (a->type) {
            case DisplayType::Image: {
                const auto* ia = static_cast<const ImageDisplayData*>(a);
                const auto* ib = static_cast<const ImageDisplayData*>(b);
                near(what + " pivot.x", ia->pivot.x, ib->pivot.x);
                near(what + " pivot.y", ia->pivot.y, ib->pivot.y);
                break;
            }
            case DisplayType::Armature: {
                const auto* aa = static_cast<const ArmatureDisplayData*>(a);
                const auto* ab = static_cast<const ArmatureDisplayData*>(b);
                eqv(what + " inheritAnimation", aa->inheritAnimation, ab->inheritAnimation);
                actions(what + " actions", aa->actions, ab->actions);
                eq(what + " armature", aa->armature ? aa->armature->name : "", ab->armature ? ab->armature->name : "");
                break;
            }
            case DisplayType::Mesh: {
                const VerticesData& va = static_cast<const MeshDisplayData*>(a)->vertices;
                const VerticesData& vb = static_cast<const MeshDisplayData*>(b)->vertices;
                eqv(what + " offset", va.offset, vb.offset);
                eqv(what + " shared", va.isShared, vb.isShared);
                eqv(what + " inheritDeform", va.inheritDeform, vb.inheritDeform);
                // Weight details are compared only when both meshes have weights; a mismatch in
                // presence is reported by this line alone.
                eqv(what + " weighted", va.weight != nullptr, vb.weight != nullptr);
                if (va.weight && vb.weight) {
                    eqv(what + " influences", va.weight->count, vb.weight->count);
                    eqv(what + " weight offset", va.weight->offset, vb.weight->offset);
                    eqv(what + " weight bones", va.weight->bones.size(), vb.weight->bones.size());
                    for (std::size_t i = 0; i < va.weight->bones.size() && i < vb.weight->bones.size(); ++i) {
                        eq(what + " weight bone", va.weight->bones[i]->name, vb.weight->bones[i]->name);
                    }
                }
                break;
            }
            case DisplayType::BoundingBox: {
                const BoundingBoxData* ba = static_cast<const BoundingBoxDisplayData*>(a)->boundingBox;
                const BoundingBoxData* bb = static_cast<const BoundingBoxDisplayData*>(b)->boundingBox;
                eqv(what + " box type", static_cast<int>(ba->type), static_cast<int>(bb->type));
                eqv(what + " box color", ba->color, bb->color);
                near(what + " box width", ba->width, bb->width);
                near(what + " box height", ba->height, bb->height);
                if (ba->type == BoundingBoxType::Polygon && bb->type == BoundingBoxType::Polygon) {
                    floats(what + " polygon", static_cast<const PolygonBoundingBoxData*>(ba)->vertices,
                           static_cast<const PolygonBoundingBoxData*>(bb)->vertices);
                }
                break;
            }
        }
    }
};

}  // namespace

// Returns the report built by Diff: up to twelve lines, plus a "... N more" line when further
// mismatches were counted.
std::string compareData(const DragonBonesData& a, const DragonBonesData& b) {
    Diff d;
    d.where = "data";
    d.eq("name", a.name, b.name);
    d.eqv("frameRate", a.frameRate, b.frameRate);
    d.userData("userData", a.userData, b.userData);
    d.ints("armature names", a.armatureNames, b.armatureNames);
    d.ints("int array", a.intArray, b.intArray);
    d.floats("float array", a.floatArray, b.floatArray);
    // Armatures are looked up in b by a's names; armatures only in b surface just through the
    // count check at the end.
    for (const auto& entry : a.armatures) {
        const ArmatureData* aa = entry.second;
        const ArmatureData* ab = b.getArmature(entry.first);
        d.where = "armature " + entry.first;
        if (!ab) {
            d.note("missing");
            continue;
        }
        d.eqv("type", static_cast<int>(aa->type), static_cast<int>(ab->type));
        d.eqv("frameRate", aa->frameRate, ab->frameRate);
        d.near("scale", aa->scale, ab->scale);
        d.near("aabb.x", aa->aabb.x, ab->aabb.x);
        d.near("aabb.width", aa->aabb.width, ab->aabb.width);
        d.userData("userData", aa->userData, ab->userData);
        d.actions("default actions", aa->defaultActions, ab->defaultActions);
        d.actions("actions", aa->actions, ab->actions);
        // Bones, slots and constraints are compared by position in their sorted lists, while the
        // labels use a's names.
        d.eqv("bones", aa->sortedBones.size(), ab->sortedBones.size());
        for (std::size_t i = 0; i < aa->sortedBones.size() && i < ab->sortedBones.size(); ++i) {
            const BoneData* ba = aa->sortedBones[i];
            const BoneData* bb = ab->sortedBones[i];
            const std::string what = "bone " + ba->name;
            d.eq(what + " name", ba->name, bb->name);
            d.eq(what + " parent", ba->parent ? ba->parent->name : "", bb->parent ? bb->parent->name : "");
            d.near(what + " length", ba->length, bb->length);
            // The four inherit flags are packed into one number so that a single line reports
            // them. For example, translation and rotation on with scale and reflection off gives 8
            // + 4 = 12.
            d.eqv(what + " inherit", ba->inheritTranslation << 3 | ba->inheritRotation << 2 | ba->inheritScale << 1 |
                                         ba->inheritReflection,
                  bb->inheritTranslation << 3 | bb->inheritRotation << 2 | bb->inheritScale << 1 | bb->inheritReflection);
            d.transform(what + " transform", ba->transform, bb->transform);
            d.userData(what + " userData", ba->userData, bb->userData);
        }
        d.eqv("slots", aa->sortedSlots.size(), ab->sortedSlots.size());
        for (std::size_t i = 0; i < aa->sortedSlots.size() && i < ab->sortedSlots.size(); ++i) {
            const SlotData* sa = aa->sortedSlots[i];
            const SlotData* sb = ab->sortedSlots[i];
            const std::string what = "slot " + sa->name;
            d.eq(what + " name", sa->name, sb->name);
            d.eq(what + " parent", sa->parent->name, sb->parent->name);
            d.eqv(what + " blend", static_cast<int>(sa->blendMode), static_cast<int>(sb->blendMode));
            d.eqv(what + " displayIndex", sa->displayIndex, sb->displayIndex);
            d.eqv(what + " zOrder", sa->zOrder, sb->zOrder);
            // Colours are compared through their own equality operator, so a mismatch prints as
            // the boolean 0 vs 1 rather than the colour values.
            d.eqv(what + " color", *sa->color == *sb->color, true);
        }
        d.eqv("constraints", aa->sortedConstraints.size(), ab->sortedConstraints.size());
        for (std::size_t i = 0; i < aa->sortedConstraints.size() && i < ab->sortedConstraints.size(); ++i) {
            // Every constraint is read as an IK constraint.
            const auto* ca = static_cast<const IKConstraintData*>(aa->sortedConstraints[i]);
            const auto* cb = static_cast<const IKConstraintData*>(ab->sortedConstraints[i]);
            const std::string what = "ik " + ca->name;
            d.eq(what + " bone", ca->bone->name, cb->bone->name);
            d.eq(what + " root", ca->root->name, cb->root->name);
            d.eq(what + " target", ca->target->name, cb->target->name);
            d.eqv(what + " bend", ca->bendPositive, cb->bendPositive);
            d.near(what + " weight", ca->weight, cb->weight);
        }
        d.eqv("skins", aa->skins.size(), ab->skins.size());
        d.eq("default skin", aa->defaultSkin ? aa->defaultSkin->name : "", ab->defaultSkin ? ab->defaultSkin->name : "");
        for (const auto& skin : aa->skins) {
            const SkinData* other = ab->getSkin(skin.first);
            if (!other) {
                d.note("skin " + skin.first + " missing");
                continue;
            }
            d.eqv("skin " + skin.first + " slots", skin.second->displays.size(), other->displays.size());
            for (const auto& slot : skin.second->displays) {
                const std::vector<DisplayData*>* list = other->getDisplays(slot.first);
                if (!list) {
                    d.note("skin slot " + slot.first + " missing");
                    continue;
                }
                d.eqv("skin slot " + slot.first + " displays", slot.second.size(), list->size());
                for (std::size_t i = 0; i < slot.second.size() && i < list->size(); ++i) {
                    d.display("skin " + skin.first + " slot " + slot.first + " display " + std::to_string(i),
                              slot.second[i], (*list)[i]);
                }
            }
        }
        d.ints("animation names", aa->animationNames, ab->animationNames);
        for (const auto& animation : aa->animations) {
            const AnimationData* na = animation.second;
            const AnimationData* nb = ab->getAnimation(animation.first);
            // The label is reset per animation, so timeline lines carry both the armature and the
            // animation name.
            d.where = "armature " + entry.first + ", animation " + animation.first;
            if (!nb) {
                d.note("missing");
                continue;
            }
            d.eqv("frameCount", na->frameCount, nb->frameCount);
            d.eqv("playTimes", na->playTimes, nb->playTimes);
            d.near("duration", na->duration, nb->duration);
            d.near("fadeInTime", na->fadeInTime, nb->fadeInTime);
            d.near("scale", na->scale, nb->scale);
            d.timelines("bone", na->boneTimelines, nb->boneTimelines, a, b);
            d.timelines("slot", na->slotTimelines, nb->slotTimelines, a, b);
            d.timelines("constraint", na->constraintTimelines, nb->constraintTimelines, a, b);
            // Presence of the action and z-order timelines is compared separately; their contents
            // are compared only when both exist.
            d.eqv("action timeline", na->actionTimeline != nullptr, nb->actionTimeline != nullptr);
            if (na->actionTimeline && nb->actionTimeline) d.timeline("action", *na->actionTimeline, *nb->actionTimeline, a, b);
            d.eqv("z-order timeline", na->zOrderTimeline != nullptr, nb->zOrderTimeline != nullptr);
            if (na->zOrderTimeline && nb->zOrderTimeline) d.timeline("zOrder", *na->zOrderTimeline, *nb->zOrderTimeline, a, b);
        }
    }
    // The label goes back to the top-level scope so the armature count is not reported under the
    // last animation's label.
    d.where = "data";
    d.eqv("armatures", a.armatures.size(), b.armatures.size());
    // The dropped count is exact because note increments count even after it stops writing.
    if (d.count > 12) d.out << "... " << (d.count - 12) << " more\n";
    return d.out.str();
}

}  // namespace dbtest
