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

#include "core/json_util.h"
#include "media/media_item.h"

namespace tavrin {

// get_aggregated_resource_candidates: payload {media}. Fails only with
// "Missing media payload."; otherwise "Aggregate resources loaded." with
// the candidates (possibly none).
Json get_aggregated_resource_candidates(const Json& payload);

// The title searched for: the first of seriesTitle, title, originalTitle
// that is a non-blank string, trimmed; "" when none is.
std::string candidate_search_term(const MediaItem& media);

}  // namespace tavrin
