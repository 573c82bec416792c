-- Tavrin's title-logo overlay for a standalone mpv (inside the player
-- window the page draws the logo itself).
--
-- The program writes the logo as a raw bitmap: rows top to bottom, pixels
-- blue, green, red, alpha with straight alpha, and records it in the player
-- metadata file as media.titleLogoOverlay {path, width, height, stride}.
-- mpv's overlay-add wants premultiplied alpha, so the script converts the
-- bitmap once per file load into a sibling file and hands that to mpv.
-- The logo shows for a few seconds after a file starts and while paused.

local mp = require "mp"
local msg = require "mp.msg"
local utils = require "mp.utils"
local options = require "mp.options"

local opts = { metadata = "" }
options.read_options(opts, "tavr_overlay")

local OVERLAY_ID = 7
local MARGIN_X, MARGIN_Y = 40, 32
local SHOW_SECONDS = 5
local MAX_WIDTH, MAX_HEIGHT = 420, 96

local logo = nil        -- {file, width, height, stride} of the premultiplied bitmap
local shown = false
local intro_timer = nil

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

local function whole(value, low, high)
    if type(value) ~= "number" or value ~= math.floor(value) then return nil end
    if value < low or value > high then return nil end
    return value
end

-- Straight to premultiplied alpha, rounding to the nearest unit.
local function premultiply(pixels)
    local out = {}
    local byte, char, floor = string.byte, string.char, math.floor
    for i = 1, #pixels, 4 do
        local b, g, r, a = byte(pixels, i, i + 3)
        if a == 255 then
            out[#out + 1] = char(b, g, r, a)
        else
            out[#out + 1] = char(floor(b * a / 255 + 0.5), floor(g * a / 255 + 0.5), floor(r * a / 255 + 0.5), a)
        end
    end
    return table.concat(out)
end

local function load_logo(media)
    local overlay = type(media) == "table" and media.titleLogoOverlay or nil
    if type(overlay) ~= "table" or type(overlay.path) ~= "string" or overlay.path == "" then return nil end
    local width = whole(overlay.width, 1, MAX_WIDTH)
    local height = whole(overlay.height, 1, MAX_HEIGHT)
    if not width or not height or overlay.stride ~= width * 4 then return nil end
    local file = io.open(overlay.path, "rb")
    if not file then return nil end
    local pixels = file:read("*a")
    file:close()
    if not pixels or #pixels ~= width * height * 4 then
        msg.warn("title logo bitmap has the wrong size")
        return nil
    end
    local target = overlay.path:gsub("%.bgra$", "") .. ".premultiplied.bgra"
    local out = io.open(target, "wb")
    if not out then return nil end
    out:write(premultiply(pixels))
    out:close()
    return { file = target, width = width, height = height, stride = width * 4 }
end

local function show()
    if not logo or shown then return end
    mp.commandv("overlay-add", tostring(OVERLAY_ID), tostring(MARGIN_X), tostring(MARGIN_Y), logo.file, "0", "bgra",
        tostring(logo.width), tostring(logo.height), tostring(logo.stride))
    shown = true
end

local function hide()
    if not shown then return end
    mp.commandv("overlay-remove", tostring(OVERLAY_ID))
    shown = false
end

local function refresh()
    if mp.get_property_bool("pause", false) then show() else hide() end
end

mp.register_event("file-loaded", function()
    if intro_timer then intro_timer:kill() end
    hide()
    logo = nil
    local metadata = read_metadata()
    -- Only a logo recorded for the file mpv is playing belongs on screen.
    if metadata and type(metadata.media) == "table" and metadata.media.playUrl == mp.get_property("path", "") then
        logo = load_logo(metadata.media)
    end
    if not logo then return end
    msg.info(string.format("title logo %dx%d", logo.width, logo.height))
    show()
    intro_timer = mp.add_timeout(SHOW_SECONDS, function()
        intro_timer = nil
        refresh()
    end)
end)

mp.observe_property("pause", "bool", function()
    if intro_timer then return end
    refresh()
end)

mp.register_event("end-file", function()
    if intro_timer then intro_timer:kill() intro_timer = nil end
    hide()
end)
