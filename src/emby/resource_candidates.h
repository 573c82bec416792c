#pragma once

// Every playable version of one title on every configured server, best
// picture format first, for the version picker before playback.
//
// A ResourceCandidate is {id: "{media id}::{resource id}", serverId,
// serverName, serverIcon, media, resource}: the title as that server knows
// it and one of its media sources, both marked with the server.
//
// The servers are asked at the same time, each server's own requests (its
// search, then the playback information of its matches) one after another.
//
// Threads: any worker thread; blocks until every server has answered.

#include <optional>
#include <string>

#include "core/json_util.h"
#include "media/media_item.h"

namespace tavrin {

// The payload {media}: the page's record of the title, read where the call
// comes in.
struct ResourceCandidatesPayload {
    // Not an aggregate, so that a braced list of JSON members is never
    // taken for its fields.
    ResourceCandidatesPayload() = default;

    // The record as sent, so that a candidate standing for it carries the
    // keys the page keeps with it; nullopt when missing or null.
    std::optional<Json> media;
    MediaItem reference;     // media read as a MediaItem
    std::string own_server;  // media's sourceServerId
};

void from_json(const Json& payload, ResourceCandidatesPayload& read);

// get_aggregated_resource_candidates. Fails only with "Missing media
// payload."; otherwise "Aggregate resources loaded." with the candidates
// (possibly none).
Json get_aggregated_resource_candidates(const ResourceCandidatesPayload& payload);

// The title searched for: the first of seriesTitle, title, originalTitle
// that is a non-blank string, trimmed; "" when none is.
std::string candidate_search_term(const MediaItem& media);

}  // namespace tavrin
