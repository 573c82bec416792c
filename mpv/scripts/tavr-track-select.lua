-- Tavrin's track selection for mpv.
--
-- As every file opens, this script re-reads the player metadata file (the
-- current PlayerPayload: the media being played and the page's player
-- settings), adds the media's external subtitles that mpv does not have yet,
-- and then picks the audio and subtitle tracks:
--   1. the remembered track: the very track id when it was chosen on this
--      media, else the track that looks the same (title, language, codec),
--      so that a choice carries over to the next episode;
--   2. else the default language of the settings ("off" turns subtitles off);
--   3. else mpv's own choice stays.
-- The remembered tracks come from the metadata's player settings when they
-- are there (the page keeps them current), else from the script options
-- the program started mpv with.

local mp = require "mp"
local msg = require "mp.msg"
local utils = require "mp.utils"
local options = require "mp.options"

local opts = {
    metadata = "",
    last_audio_id = "",
    last_audio_media_id = "",
    last_audio_title = "",
    last_audio_lang = "",
    last_audio_codec = "",
    last_subtitle_id = "",
    last_subtitle_media_id = "",
    last_subtitle_title = "",
    last_subtitle_lang = "",
    last_subtitle_codec = "",
    default_audio = "",
    default_subtitle = "",
}
options.read_options(opts, "tavr_track_select")

local function read_metadata()
    if opts.metadata == "" then return nil end
    local file = io.open(opts.metadata, "rb")
    if not file then return nil end
    local text = file:read("*a")
    file:close()
    local data = utils.parse_json(text or "")
    if type(data) ~= "table" then return nil end
    return data
end

local function text(value)
    if type(value) == "string" then return value end
    return ""
end

-- The language list of a setting, as the program gives it to --alang/--slang.
local function language_codes(value)
    local v = string.lower(text(value))
    if v == "" then return {} end
    local zh = { zh = true, zho = true, chi = true, chs = true, cmn = true, chinese = true,
                 ["simplified chinese"] = true }
    if zh[v] then return { "zh", "chi", "zho", "chs", "cmn" } end
    if v == "en" or v == "eng" or v == "english" then return { "en", "eng" } end
    return { v }
end

local function lang_matches(track_lang, codes)
    local lang = string.lower(text(track_lang))
    if lang == "" then return false end
    local base = lang:match("^([^-_]+)") or lang
    for _, code in ipairs(codes) do
        if lang == code or base == code then return true end
    end
    return false
end

local function remembered(kind, settings)
    local prefix = kind == "audio" and "lastAudioTrack" or "lastSubtitleTrack"
    local opt = kind == "audio" and "last_audio_" or "last_subtitle_"
    local function get(setting, option)
        if type(settings) == "table" and type(settings[prefix .. setting]) == "string" then
            return settings[prefix .. setting]
        end
        return opts[opt .. option]
    end
    return {
        id = get("Id", "id"),
        media_id = get("MediaId", "media_id"),
        title = get("Title", "title"),
        lang = get("Lang", "lang"),
        codec = get("Codec", "codec"),
    }
end

local function tracks_of(kind)
    local out = {}
    for _, track in ipairs(mp.get_property_native("track-list") or {}) do
        if track.type == kind then table.insert(out, track) end
    end
    return out
end

-- The track id to select for a remembered choice, "no", or nil.
local function pick_remembered(kind, tracks, choice, media_id)
    if choice.id == "" then return nil end
    if choice.id == "no" then
        if kind == "sub" then return "no" end
        return nil
    end
    if media_id ~= "" and choice.media_id == media_id then
        for _, track in ipairs(tracks) do
            if tostring(track.id) == choice.id then return track.id end
        end
    end
    local best, best_score = nil, 0
    for _, track in ipairs(tracks) do
        local score = 0
        if choice.title ~= "" and text(track.title) == choice.title then score = score + 4 end
        if choice.lang ~= "" and string.lower(text(track.lang)) == string.lower(choice.lang) then score = score + 2 end
        if choice.codec ~= "" and text(track.codec) == choice.codec then score = score + 1 end
        -- A codec alone says nothing about which track the user wanted.
        if score >= 2 and score > best_score then best, best_score = track, score end
    end
    return best and best.id or nil
end

local function pick_default(kind, tracks, setting)
    if kind == "sub" and (setting == "off" or setting == "none") then return "no" end
    local codes = language_codes(setting)
    if #codes == 0 or setting == "default" then return nil end
    for _, track in ipairs(tracks) do
        if lang_matches(track.lang, codes) then return track.id end
    end
    return nil
end

-- "scheme://host:port" of an address, lower case; nil for anything else.
local function origin_of(address)
    local origin = address:match("^(%a[%w+.-]*://[^/?#]*)")
    return origin and origin:lower() or nil
end

local function add_external_subtitles(media)
    local streams = media.subtitleStreams
    if type(streams) ~= "table" then return end
    -- mpv sends its header fields (the token) with every address it opens;
    -- the program adds subtitles of other origins itself, header cleared.
    local own = origin_of(mp.get_property("path", ""))
    local have = {}
    for _, track in ipairs(tracks_of("sub")) do
        if track["external-filename"] then have[track["external-filename"]] = true end
    end
    for _, stream in ipairs(streams) do
        local url = text(stream.deliveryUrl)
        if stream.isExternal == true and url ~= "" and not have[url] and origin_of(url) == own then
            local title, lang = text(stream.title), text(stream.language)
            local ok = mp.commandv("sub-add", url, "auto", title, lang)
            if ok then have[url] = true else msg.warn("could not add an external subtitle") end
        end
    end
end

local function select_tracks()
    local metadata = read_metadata()
    local media, settings = nil, nil
    if metadata then
        settings = metadata.playerSettings
        -- The metadata describes the file being played only when its
        -- address is the one mpv loaded; a stale file is not applied.
        if type(metadata.media) == "table" and text(metadata.media.playUrl) == mp.get_property("path", "") then
            media = metadata.media
        end
    end
    if media then add_external_subtitles(media) end
    local media_id = media and text(media.id) or ""

    for _, kind in ipairs({ "audio", "sub" }) do
        local tracks = tracks_of(kind)
        local property = kind == "audio" and "aid" or "sid"
        local default = kind == "audio" and opts.default_audio or opts.default_subtitle
        local choice = pick_remembered(kind, tracks, remembered(kind, settings), media_id)
        local source = "remembered"
        if choice == nil then
            choice = pick_default(kind, tracks, default)
            source = "default"
        end
        if choice ~= nil then
            mp.set_property(property, tostring(choice))
            msg.info(string.format("%s=%s (%s)", property, tostring(choice), source))
        end
    end
end

-- Chosen while the file opens, before mpv picks its own tracks and plays:
-- a track switched once it plays sends mpv back to re-read the file for the
-- new track, and a subtitle track coming in during that seek can leave it
-- buffering for good (and a busy machine runs this script late enough for
-- that). The hook holds the start until the choice is made.
mp.add_hook("on_preloaded", 50, select_tracks)
