<?xml version="1.0" encoding="utf-8" ?>
<ogr:FeatureCollection
     xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"
     xsi:schemaLocation="http://ogr.maptools.org/ things.xsd"
     xmlns:ogr="http://ogr.maptools.org/"
     xmlns:gml="http://www.opengis.net/gml">
  <gml:boundedBy>
    <gml:Box>
      <gml:coord><gml:X>0</gml:X><gml:Y>0</gml:Y></gml:coord>
      <gml:coord><gml:X>35</gml:X><gml:Y>59</gml:Y></gml:coord>
    </gml:Box>
  </gml:boundedBy>
                                                                                                                                                              
  <gml:featureMember>
    <ogr:things fid="things.0">
      <ogr:geometryProperty><gml:Point><gml:coordinates>10.5,20.25</gml:coordinates></gml:Point></ogr:geometryProperty>
      <ogr:NAME>first</ogr:NAME>
      <ogr:POP>120</ogr:POP>
      <ogr:AREA>1.5</ogr:AREA>
      <ogr:DAY>2021-03-04</ogr:DAY>
    </ogr:things>
  </gml:featureMember>
  <gml:featureMember>
    <ogr:things fid="things.1">
      <ogr:geometryProperty><gml:LineString><gml:coordinates>0,0 10,0 10.0,10.125</gml:coordinates></gml:LineString></ogr:geometryProperty>
      <ogr:NAME>a &lt;b&gt; &amp; 'c'</ogr:NAME>
      <ogr:POP>7</ogr:POP>
      <ogr:AREA>-2.75</ogr:AREA>
    </ogr:things>
  </gml:featureMember>
  <gml:featureMember>
    <ogr:things fid="things.2">
      <ogr:geometryProperty><gml:Polygon><gml:outerBoundaryIs><gml:LinearRing><gml:coordinates>0,0 0,10 10,10 10,0 0,0</gml:coordinates></gml:LinearRing></gml:outerBoundaryIs><gml:innerBoundaryIs><gml:LinearRing><gml:coordinates>2,2 4,2 4,4 2,4 2,2</gml:coordinates></gml:LinearRing></gml:innerBoundaryIs></gml:Polygon></ogr:geometryProperty>
      <ogr:NAME>holed</ogr:NAME>
      <ogr:AREA>100</ogr:AREA>
      <ogr:DAY>1999-12-31</ogr:DAY>
    </ogr:things>
  </gml:featureMember>
  <gml:featureMember>
    <ogr:things fid="things.3">
      <ogr:geometryProperty><gml:MultiPolygon><gml:polygonMember><gml:Polygon><gml:outerBoundaryIs><gml:LinearRing><gml:coordinates>20,20 20,25 25,25 25,20 20,20</gml:coordinates></gml:LinearRing></gml:outerBoundaryIs></gml:Polygon></gml:polygonMember><gml:polygonMember><gml:Polygon><gml:outerBoundaryIs><gml:LinearRing><gml:coordinates>30,30 30,35 35,35 35,30 30,30</gml:coordinates></gml:LinearRing></gml:outerBoundaryIs></gml:Polygon></gml:polygonMember></gml:MultiPolygon></ogr:geometryProperty>
      <ogr:NAME>two parts</ogr:NAME>
      <ogr:POP>3</ogr:POP>
      <ogr:AREA>50</ogr:AREA>
    </ogr:things>
  </gml:featureMember>
  <gml:featureMember>
    <ogr:things fid="things.4">
      <ogr:geometryProperty><gml:MultiLineString><gml:lineStringMember><gml:LineString><gml:coordinates>0,50 5,55</gml:coordinates></gml:LineString></gml:lineStringMember><gml:lineStringMember><gml:LineString><gml:coordinates>6,56 7,58 9,59</gml:coordinates></gml:LineString></gml:lineStringMember></gml:MultiLineString></ogr:geometryProperty>
      <ogr:NAME>multi line</ogr:NAME>
      <ogr:POP>4</ogr:POP>
      <ogr:AREA>0</ogr:AREA>
    </ogr:things>
  </gml:featureMember>
  <gml:featureMember>
    <ogr:things fid="things.5">
      <ogr:geometryProperty><gml:MultiPoint><gml:pointMember><gml:Point><gml:coordinates>1,1</gml:coordinates></gml:Point></gml:pointMember><gml:pointMember><gml:Point><gml:coordinates>2,2</gml:coordinates></gml:Point></gml:pointMember><gml:pointMember><gml:Point><gml:coordinates>3,3</gml:coordinates></gml:Point></gml:pointMember></gml:MultiPoint></ogr:geometryProperty>
      <ogr:NAME>dots</ogr:NAME>
      <ogr:POP>5</ogr:POP>
      <ogr:AREA>0.5</ogr:AREA>
    </ogr:things>
  </gml:featureMember>
  <gml:featureMember>
    <ogr:things fid="things.6">
      <ogr:NAME>no geometry</ogr:NAME>
      <ogr:POP>9</ogr:POP>
      <ogr:AREA>9.5</ogr:AREA>
      <ogr:DAY>2000-01-01</ogr:DAY>
    </ogr:things>
  </gml:featureMember>
</ogr:FeatureCollection>
