-- SPDX-License-Identifier: GPL-3.0-or-later
-- Run by tools/check-ardour.sh in ardour7-lua (Ardour headless, dummy audio backend): inserts the plug-in
-- (TRIVELLE_FORMAT "LV2" by its URI TRIVELLE_LV2_URI, or "VST3" by its name) in a new session, prints its
-- controls, sets High Cut and Mix through the controls of its parameters (for the LV2, of its control
-- ports: what Ardour's generic controls and automation lanes move), saves, reloads the session and prints
-- them again, and saves once more. Each reading is a line "ports <when> highcut=<v> mix=<v>", and for the
-- LV2 a second one, "properties <when> highcut=<v> mix=<v> bypass=<v>" (the controls of the plug-in's LV2
-- properties, which a VST3 does not have).
local format = os.getenv ("TRIVELLE_FORMAT") or "LV2"
local uri = os.getenv ("TRIVELLE_LV2_URI")
local dir = os.getenv ("TRIVELLE_SESSION")

AudioEngine:set_backend ("None (Dummy)", "", "")

-- The controls of the first plug-in on the track: of its ports (or VST3 parameters) by name, of its
-- properties by the property's last URI part.
local function controls (track)
  local ports, properties = {}, {}
  local plugin = track:nth_plugin (0)
  local auto = plugin:to_automatable ()
  for p in auto:all_automatable_params ():iter () do
    local c = auto:automation_control (p, false)
    if p:type () == 8 then -- PluginPropertyAutomation
      properties[c:name ():match (":(%w+)$")] = c
    elseif p:type () == 7 then -- PluginAutomation
      ports[c:name ()] = c
    end
  end
  return ports, properties
end

local function show (when, track)
  -- Long enough for several process cycles: the plug-in reads its ports in its run().
  ARDOUR.LuaAPI.usleep (1500000)
  local ports, properties = controls (track)
  print (string.format ("ports %s highcut=%.4f mix=%.4f", when,
         ports["High Cut"]:get_value (), ports["Mix"]:get_value ()))
  if format == "LV2" then
    print (string.format ("properties %s highcut=%.4f mix=%.4f bypass=%.4f", when,
           properties.highcut:get_value (), properties.mix:get_value (), properties.bypass:get_value ()))
  end
  return ports
end

create_session (dir, "trivelle", 48000)
local track = Session:new_audio_track (2, 2, nil, 1, "T", ARDOUR.PresentationInfo.max_order,
                                       ARDOUR.TrackMode.Normal, true):front ()
local plugin
if format == "VST3" then
  plugin = ARDOUR.LuaAPI.new_plugin (Session, "Trivelle", ARDOUR.PluginType.VST3, "")
else
  plugin = ARDOUR.LuaAPI.new_plugin (Session, uri, ARDOUR.PluginType.LV2, "")
end
assert (not plugin:isnil (), "Ardour does not find the " .. format)
assert (track:add_processor_by_index (plugin, 0, nil, true) == 0, "the plug-in could not be inserted")

-- A VST3's parameters are normalised (0 to 1) in the host: 12.5 kHz of the 10-20 kHz range, 70 % of 100.
local highcut, mix = 12.5, 70
if format == "VST3" then highcut, mix = 0.25, 0.70 end
local ports = show ("inserted", track)
ports["High Cut"]:set_value (highcut, PBD.GroupControlDisposition.NoGroup)
ports["Mix"]:set_value (mix, PBD.GroupControlDisposition.NoGroup)
show ("set", track)
Session:save_state ("", false, false, false, false, false)
close_session ()

load_session (dir, "trivelle")
local reloaded = Session:route_by_name ("T"):to_track ()
show ("reloaded", reloaded)
-- Saved again, so the plug-in's own state after the reload can be read from the session.
Session:save_state ("", false, false, false, false, false)
close_session ()
