-- SPDX-License-Identifier: GPL-3.0-or-later
-- Run by tools/check-ardour.sh in ardour7-lua (Ardour headless, dummy audio backend): inserts the LV2
-- in a new session, prints its property controls, sets Mix through its control, saves, reloads the
-- session and prints them again. Each reading is a line "controls <when> highcut=<v> mix=<v> bypass=<v>".
local uri = os.getenv ("TRIVELLE_LV2_URI")
local dir = os.getenv ("TRIVELLE_SESSION")

AudioEngine:set_backend ("None (Dummy)", "", "")

-- The property controls of the first plug-in on the track, by the name Ardour gives them.
local function controls (track)
  local found = {}
  local plugin = track:nth_plugin (0)
  local auto = plugin:to_automatable ()
  for p in auto:all_automatable_params ():iter () do
    if p:type () == 8 then
      local c = auto:automation_control (p, false)
      found[c:name ():match (":(%w+)$")] = c
    end
  end
  return found
end

local function show (when, track)
  -- Long enough for several process cycles: the plug-in answers from its run().
  ARDOUR.LuaAPI.usleep (1500000)
  local c = controls (track)
  print (string.format ("controls %s highcut=%.4f mix=%.4f bypass=%.4f", when,
         c.highcut:get_value (), c.mix:get_value (), c.bypass:get_value ()))
  return c
end

create_session (dir, "trivelle", 48000)
local track = Session:new_audio_track (2, 2, nil, 1, "T", ARDOUR.PresentationInfo.max_order,
                                       ARDOUR.TrackMode.Normal, true):front ()
local plugin = ARDOUR.LuaAPI.new_plugin (Session, uri, ARDOUR.PluginType.LV2, "")
assert (not plugin:isnil (), "Ardour does not find " .. uri)
assert (track:add_processor_by_index (plugin, 0, nil, true) == 0, "the plug-in could not be inserted")

local c = show ("inserted", track)
c.highcut:set_value (12.5, PBD.GroupControlDisposition.NoGroup)
c.mix:set_value (70, PBD.GroupControlDisposition.NoGroup)
show ("set", track)
Session:save_state ("", false, false, false, false, false)
close_session ()

load_session (dir, "trivelle")
local reloaded = Session:route_by_name ("T"):to_track ()
show ("reloaded", reloaded)
close_session ()
