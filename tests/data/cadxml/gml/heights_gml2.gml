<?xml version="1.0" encoding="utf-8" ?>
<ogr:FeatureCollection
     xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"
     xsi:schemaLocation="http://ogr.maptools.org/ heights_gml2.xsd"
     xmlns:ogr="http://ogr.maptools.org/"
     xmlns:gml="http://www.opengis.net/gml">
  <gml:boundedBy>
    <gml:Box>
      <gml:coord><gml:X>0</gml:X><gml:Y>0</gml:Y><gml:Z>-11.75</gml:Z></gml:coord>
      <gml:coord><gml:X>16</gml:X><gml:Y>47.5</gml:Y><gml:Z>405.75</gml:Z></gml:coord>
    </gml:Box>
  </gml:boundedBy>
                                                                                                                  
  <gml:featureMember>
    <ogr:things fid="things.0">
      <ogr:geometryProperty><gml:Point srsName="EPSG:4326"><gml:coordinates>15.25,47.125,405.75</gml:coordinates></gml:Point></ogr:geometryProperty>
      <ogr:name>peak</ogr:name>
      <ogr:v>1</ogr:v>
    </ogr:things>
  </gml:featureMember>
  <gml:featureMember>
    <ogr:things fid="things.1">
      <ogr:geometryProperty><gml:LineString srsName="EPSG:4326"><gml:coordinates>15,47,10.5 15.5,47.5,-11.75 16.0,47.25,0</gml:coordinates></gml:LineString></ogr:geometryProperty>
      <ogr:name>path</ogr:name>
      <ogr:v>2</ogr:v>
    </ogr:things>
  </gml:featureMember>
  <gml:featureMember>
    <ogr:things fid="things.2">
      <ogr:geometryProperty><gml:Polygon srsName="EPSG:4326"><gml:outerBoundaryIs><gml:LinearRing><gml:coordinates>0,0,1 4,0,2 4,4,3 0,4,4 0,0,1</gml:coordinates></gml:LinearRing></gml:outerBoundaryIs><gml:innerBoundaryIs><gml:LinearRing><gml:coordinates>1,1,5 2,1,5 2,2,6.5 1,1,5</gml:coordinates></gml:LinearRing></gml:innerBoundaryIs></gml:Polygon></ogr:geometryProperty>
      <ogr:name>field</ogr:name>
      <ogr:v>3</ogr:v>
    </ogr:things>
  </gml:featureMember>
  <gml:featureMember>
    <ogr:things fid="things.3">
      <ogr:geometryProperty><gml:MultiPoint srsName="EPSG:4326"><gml:pointMember><gml:Point><gml:coordinates>5,5,1</gml:coordinates></gml:Point></gml:pointMember><gml:pointMember><gml:Point><gml:coordinates>6,6,2.5</gml:coordinates></gml:Point></gml:pointMember></gml:MultiPoint></ogr:geometryProperty>
      <ogr:name>posts</ogr:name>
      <ogr:v>4</ogr:v>
    </ogr:things>
  </gml:featureMember>
</ogr:FeatureCollection>
